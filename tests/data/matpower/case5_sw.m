% Written here after PowerModels' test case of the same name: MATPOWER's five-bus PJM case with
% three buses more, each joined to a bus of the case by a switch of PowerModels' `mpc.switch`
% table (two closed, one open), bus 2's load and bus 5's generator moved behind the closed ones.

function mpc = case5_sw
mpc.version = '2';
mpc.baseMVA = 100.0;

%% bus data
%	bus_i	type	Pd	Qd	Gs	Bs	area	Vm	Va	baseKV	zone	Vmax	Vmin
mpc.bus = [
	1	2	0.0	0.0	0.0	0.0	1	1.0	0.0	230.0	1	1.1	0.9;
	2	1	0.0	0.0	0.0	0.0	1	1.0	0.0	230.0	1	1.1	0.9;
	3	2	300.0	98.61	0.0	0.0	1	1.0	0.0	230.0	1	1.1	0.9;
	4	3	400.0	131.47	0.0	0.0	1	1.0	0.0	230.0	1	1.1	0.9;
	5	1	0.0	0.0	0.0	0.0	1	1.0	0.0	230.0	1	1.1	0.9;
	6	1	300.0	98.61	0.0	0.0	1	1.0	0.0	230.0	1	1.1	0.9;
	7	2	0.0	0.0	0.0	0.0	1	1.0	0.0	230.0	1	1.1	0.9;
	8	1	20.0	5.0	0.0	0.0	1	1.0	0.0	230.0	1	1.1	0.9;
];

%% generator data
%	bus	Pg	Qg	Qmax	Qmin	Vg	mBase	status	Pmax	Pmin
mpc.gen = [
	1	40.0	0.0	30.0	-30.0	1.0	100.0	1	40.0	0.0;
	1	170.0	0.0	127.5	-127.5	1.0	100.0	1	170.0	0.0;
	3	323.49	0.0	390.0	-390.0	1.0	100.0	1	520.0	0.0;
	4	0.0	0.0	150.0	-150.0	1.0	100.0	1	200.0	0.0;
	7	466.51	0.0	450.0	-450.0	1.0	100.0	1	600.0	0.0;
];

%% branch data
%	fbus	tbus	r	x	b	rateA	rateB	rateC	ratio	angle	status	angmin	angmax
mpc.branch = [
	1	2	0.00281	0.0281	0.00712	400.0	400.0	400.0	0.0	0.0	1	-30.0	30.0;
	1	4	0.00304	0.0304	0.00658	426.0	426.0	426.0	0.0	0.0	1	-30.0	30.0;
	1	5	0.00064	0.0064	0.03126	426.0	426.0	426.0	0.0	0.0	1	-30.0	30.0;
	2	3	0.00108	0.0108	0.01852	426.0	426.0	426.0	0.0	0.0	1	-30.0	30.0;
	3	4	0.00297	0.0297	0.00674	426.0	426.0	426.0	0.0	0.0	1	-30.0	30.0;
	4	5	0.00297	0.0297	0.00674	240.0	240.0	240.0	0.0	0.0	1	-30.0	30.0;
	4	8	0.00297	0.0297	0.00674	240.0	240.0	240.0	0.0	0.0	1	-30.0	30.0;
];

%% switch data
%	f_bus	t_bus	psw	qsw	state	thermal_rating	status
mpc.switch = [
	2	6	300.0	98.61	1	1000.0	1;
	7	5	466.51	12.5	1	1000.0	1;
	3	8	0.0	0.0	0	1000.0	1;
];
