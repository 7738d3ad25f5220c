% A generator on bus 9, which no bus row declares.
function mpc = case_error
mpc.baseMVA = 100;
mpc.bus = [
	1	3	0	0	0	0	1	1	0	135	1	1.1	0.9;
	2	1	10	5	0	0	1	1	0	135	1	1.1	0.9;
];
mpc.branch = [
	1	2	0.01	0.1	0	0	0	0	0	0	1	-360	360;
];
mpc.gen = [
	9	10	0	10	-10	1	100	1	50	0;
];
