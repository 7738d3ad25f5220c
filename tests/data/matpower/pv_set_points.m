% Four buses whose stored magnitudes are not their generators' set points: a power flow holds
% the slack and the PV bus at the set points of their generators.
function mpc = pv_set_points
mpc.version = '2';
mpc.baseMVA = 100;

%% bus data
%	bus_i	type	Pd	Qd	Gs	Bs	area	Vm	Va	baseKV	zone	Vmax	Vmin
mpc.bus = [
	1	3	0	0	0	0	1	1	0	138	1	1.1	0.9;
	2	2	20	5	0	0	1	0.98	0	138	1	1.1	0.9;
	3	1	45	15	0	8	1	1	0	138	1	1.1	0.9;
	4	1	30	10	2	0	1	1	0	69	1	1.1	0.9;
];

%% generator data
%	bus	Pg	Qg	Qmax	Qmin	Vg	mBase	status	Pmax	Pmin
mpc.gen = [
	1	0	0	100	-100	1.04	100	1	200	0;
	2	60	0	50	-50	1.03	100	1	100	0;
];

%% branch data
%	fbus	tbus	r	x	b	rateA	rateB	rateC	ratio	angle	status	angmin	angmax
mpc.branch = [
	1	2	0.01	0.06	0.03	100	0	0	0	0	1	-360	360;
	1	3	0.02	0.08	0.04	100	0	0	0	0	1	-360	360;
	2	3	0.015	0.07	0.02	100	0	0	0	0	1	-360	360;
	3	4	0.002	0.05	0	100	0	0	0.975	-2	1	-360	360;
];
