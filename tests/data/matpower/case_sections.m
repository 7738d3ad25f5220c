% A small case holding every section the MATPOWER reader uses.
function mpc = case_sections
mpc.version = '2';
mpc.baseMVA = 100;   % system base

%% bus data
%	bus_i	type	Pd	Qd	Gs	Bs	area	Vm	Va	baseKV	zone	Vmax	Vmin
mpc.bus = [
	1	3	0	0	0	0	1	1.06	0	135	1	1.1	0.9;
	2	2	21.7	12.7	0	0	1	1.045	-4.98	135	1	1.1	0.9;
	3	1	0	5	0	19	2	1.01	-12.72	135	2	1.05	0.95
	4	4	7.5	1.5	0.5	2	2	1	0	135	2	1.1	0.9;
	5,	1,	10,	2,	0,	0,	1,	1,	0,	135,	1,	1.1,	0.9;  % commas
];

mpc.bus_name = {
	'North''s';
	"South";   % comment
	'East';
	'';
	'Far';
};

%% generator data
mpc.gen = [
	1	232.4	-16.9	10	0	1.06	100	1	332.4	0	0	0	0	0	0	0	0	0	0	0	0;
	2	40	42.4	50	-40	1.045	100	1	140	0;
	3	0	0 ...  % the row goes on
	40	0	1.01	100	0	100	0;
];

%% generator cost data
mpc.gencost = [
	2	0	0	3	0.043	20	0;
	2	0	0	3	0.25	20	0;
	1	0	0	2	0	0	100	2000;
	2	0	0	2	1	0;
	2	0	0	2	1	0;
	2	0	0	2	1	0;
];

%% branch data
mpc.branch = [
	1	2	0.01938	0.05917	0.0528	100	110	120	0	0	1	-360	360;
	1	3	0.05403	0.22304	0.0492	0	0	0	0.978	-2.5	0	-30	30;
	2	4	0	0.2	0	0	0	0	0	0	2	-360	360;
	3	5	1.5E-3	0.1	0	0	0	0	0	0	1	-360	360;
];

mpc.storage = [
	3	0	0	20	100	50	50	0.95	0.9	100	-50	70	0.1	0	0	0	1;
];

mpc.areas = [
	1	1;
	2	0;
];

mpc.dcline = [
	1	3	1	10	8.9	0.99	-10	1.01	1	1	100	-100	100	-100	100	0	0.01;
	2	5	1	0	0	0	0	1	1	0	50	-10	10	-10	10	1	0;
];

mpc.dclinecost = [
	2	0	0	2	40	0;
	2	0	0	2	0	0;
];

mpc.other_field = 42;  % not read
