% Four buses joined through two transformers that carry charging: MATPOWER puts half of each b at
% each end, the from half on the winding side of the tap.
function mpc = transformer_charging
mpc.version = '2';
mpc.baseMVA = 100;

%% bus data
%	bus_i	type	Pd	Qd	Gs	Bs	area	Vm	Va	baseKV	zone	Vmax	Vmin
mpc.bus = [
	1	3	0	0	0	0	1	1	0	138	1	1.1	0.9;
	2	2	20	5	0	0	1	1	0	138	1	1.1	0.9;
	3	1	45	15	0	0	1	1	0	69	1	1.1	0.9;
	4	1	30	10	0	0	1	1	0	69	1	1.1	0.9;
];

%% generator data
%	bus	Pg	Qg	Qmax	Qmin	Vg	mBase	status	Pmax	Pmin
mpc.gen = [
	1	0	0	100	-100	1.03	100	1	200	0;
	2	50	0	50	-50	1.01	100	1	100	0;
];

%% branch data
%	fbus	tbus	r	x	b	rateA	rateB	rateC	ratio	angle	status	angmin	angmax
mpc.branch = [
	1	2	0.01	0.06	0.03	100	0	0	0	0	1	-360	360;
	1	3	0.004	0.08	0.3	100	0	0	0.95	0	1	-360	360;
	2	4	0.003	0.06	0.25	100	0	0	1.04	3	1	-360	360;
	3	4	0.02	0.1	0.02	100	0	0	0	0	1	-360	360;
];
