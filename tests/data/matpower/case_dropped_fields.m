% A case holding data the MATPOWER reader does not carry into a network: solution columns,
% reactive power costs, fuel and type cells, a struct field, an element assignment and a
% second assignment of a section.
function mpc = case_dropped_fields
mpc.version = '2';
mpc.baseMVA = 100;

%% bus data, with the four solution columns LAM_P LAM_Q MU_VMAX MU_VMIN
mpc.bus = [
	1	3	0	0	0	0	1	1.06	0	135	1	1.1	0.9	30.1	0	0	0;
	2	1	21.7	12.7	0	0	1	1.045	-4.98	135	1	1.1	0.9	31.4	0.2	0	0;
	3	1	10	2	0	0	1	1	0	135	1	1.1	0.9;
];

%% generator data, with MU_PMAX MU_PMIN MU_QMAX MU_QMIN after the 21 columns
mpc.gen = [
	1	50	0	30	-30	1.06	100	1	100	0	0	0	0	0	0	0	0	0	0	0	0	0	0	0	0;
	2	20	0	20	-20	1.045	100	1	40	0	0	0	0	0	0	0	0	0	0	0	0	1.5	0	0	0;
];

%% generator cost data: active power rows, then reactive power rows
mpc.gencost = [
	2	0	0	3	0.01	20	0;
	2	0	0	2	25	0	7;
	2	0	0	2	1	0	0;
	2	0	0	2	1	0	0;
];

%% branch data, with PF QF PT QT
mpc.branch = [
	1	2	0.01938	0.05917	0.0528	100	110	120	0	0	1	-360	360	40.1	-3	-39.8	4;
	2	3	0.05403	0.22304	0.0492	0	0	0	0	0	1	-360	360	10.2	1	-10	-1;
];

mpc.bus_name = {
	'One';
	'Two';
};

mpc.gentype = {
	'ST';
	'GT';
};

mpc.genfuel = {
	'coal';
	'ng';
};

mpc.reserves.zones = [1 1];
mpc.bus(3, 3) = 12;  % not applied
mpc.bus = [
	1	3	0	0	0	0	1	1	0	135	1	1.1	0.9;
];
