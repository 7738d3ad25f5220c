function mpc = five_bus
%FIVE_BUS  A small demonstration case: five buses at two voltage levels,
%   joined by a tap-changing transformer, two generators with cost tables.

%% MATPOWER Case Format : Version 2
mpc.version = '2';

%%-----  Power Flow Data  -----%%
%% system MVA base
mpc.baseMVA = 100;

%% bus data
%	bus_i	type	Pd	Qd	Gs	Bs	area	Vm	Va	baseKV	zone	Vmax	Vmin
mpc.bus = [
	1	3	0	0	0	0	1	1.04	0	230	1	1.1	0.9;
	2	2	20	10	0	0	1	1.02	-1.5	230	1	1.1	0.9;
	3	1	45	15	0	19	1	1.0	-3.2	230	1	1.1	0.9;
	4	1	40	5	0	0	1	0.99	-4.1	115	1	1.1	0.9;
	5	1	60	20	0	0	1	0.98	-5.0	115	1	1.1	0.9;
];

%% generator data
%	bus	Pg	Qg	Qmax	Qmin	Vg	mBase	status	Pmax	Pmin
mpc.gen = [
	1	110	20	100	-50	1.04	100	1	200	10;
	2	60	15	60	-30	1.02	100	1	80	5;
];

%% branch data
%	fbus	tbus	r	x	b	rateA	rateB	rateC	ratio	angle	status	angmin	angmax
mpc.branch = [
	1	2	0.01	0.06	0.03	250	250	250	0	0	1	-360	360;
	1	3	0.02	0.09	0.04	200	200	200	0	0	1	-360	360;
	2	3	0.015	0.07	0.02	150	150	150	0	0	1	-360	360;
	3	4	0	0.08	0	120	120	120	0.975	0	1	-360	360;
	4	5	0.03	0.12	0.01	100	100	100	0	0	1	-360	360;
];

%%-----  OPF Data  -----%%
%% generator cost data
%	2	startup	shutdown	n	c(n-1)	...	c0
mpc.gencost = [
	2	0	0	3	0.011	12	150;
	2	0	0	3	0.02	15	120;
];

%% bus names
mpc.bus_name = {
	'North 230';
	'East 230';
	'Centre 230';
	'Centre 115';
	'South 115';
};
