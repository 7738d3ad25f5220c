function mpc = quotient_base
% A base power written as a quotient, as MATPOWER's case533mt_hi does.
mpc.version = '2';
mpc.baseMVA = 50/3;
mpc.bus = [
	1	3	0	0	0	0	1	1	0	230	1	1.1	0.9;
	2	1	5	1	0	0	1	1	0	230	1	1.1	0.9;
];
mpc.gen = [
	1	0	0	30	-30	1	100	1	25	0	0	0	0	0	0	0	0	0	0	0	0;
];
mpc.branch = [
	1	2	0.01	0.1	0	25	25	25	0	0	1	-360	360;
];
