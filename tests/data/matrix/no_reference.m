function mpc = no_reference
% The ring of zero_impedance.m without the zero-impedance branch, and no reference bus.
mpc.version = '2';
mpc.baseMVA = 100;
mpc.bus = [
	1	2	0	0	0	0	1	1	0	230	1	1.1	0.9;
	2	1	50	10	0	0	1	1	0	230	1	1.1	0.9;
	3	1	20	5	0	0	1	1	0	230	1	1.1	0.9;
];
mpc.gen = [
	1	0	0	100	-100	1	100	1	200	0;
];
mpc.branch = [
	1	2	0.01	0.1	0.02	0	0	0	0	0	1	-360	360;
	3	3	0.01	0.1	0	0	0	0	0	0	1	-360	360;
	1	3	0.01	0.15	0.02	0	0	0	0	0	1	-360	360;
];
