% Out-of-service generators beside live ones: bus 2's only generator is out of service (the bus is
% no longer held), bus 3 lists an out-of-service generator before the one in service that holds it.
function mpc = inactive_generators
mpc.version = '2';
mpc.baseMVA = 100;

%% bus data
%	bus_i	type	Pd	Qd	Gs	Bs	area	Vm	Va	baseKV	zone	Vmax	Vmin
mpc.bus = [
	1	3	0	0	0	0	1	1.02	0	138	1	1.1	0.9;
	2	2	50	20	0	0	1	1	0	138	1	1.1	0.9;
	3	2	30	10	0	0	1	1	0	138	1	1.1	0.9;
	4	1	40	15	0	0	1	1	0	138	1	1.1	0.9;
];

%% generator data
%	bus	Pg	Qg	Qmax	Qmin	Vg	mBase	status	Pmax	Pmin
mpc.gen = [
	1	0	0	300	-300	1.02	100	1	300	0;
	2	40	0	300	-300	1.05	100	0	300	0;
	3	70	0	300	-300	1.08	100	0	300	0;
	3	60	0	300	-300	1.01	100	1	300	0;
];

%% branch data
%	fbus	tbus	r	x	b	rateA	rateB	rateC	ratio	angle	status	angmin	angmax
mpc.branch = [
	1	2	0.01	0.1	0.02	0	0	0	0	0	1	-360	360;
	2	3	0.02	0.12	0.02	0	0	0	0	0	1	-360	360;
	1	4	0.01	0.08	0.01	0	0	0	0	0	1	-360	360;
	3	4	0.015	0.09	0.01	0	0	0	0	0	1	-360	360;
];
