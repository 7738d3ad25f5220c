% Three buses: bus 1 the reference with a generator, bus 2 voltage controlled with a generator,
% bus 3 a load bus; two lines and a quadratic cost per generator.
function mpc = case3
mpc.version = '2';
mpc.baseMVA = 100;

mpc.bus = [
	1	3	0	0	0	0	1	1.02	0	135	1	1.1	0.9;
	2	2	20	5	0	0	1	1.01	-2	135	1	1.1	0.9;
	3	1	60	15	0	0	1	0.98	-5	135	1	1.1	0.9;
];

mpc.gen = [
	1	50	0	30	-30	1.02	100	1	100	0;
	2	40	0	20	-20	1.01	100	1	80	0;
];

mpc.branch = [
	1	2	0.01	0.06	0.05	100	110	120	0	0	1	-360	360;
	2	3	0.05	0.2	0.04	0	0	0	0	0	1	-360	360;
];

mpc.gencost = [
	2	0	0	3	0.01	20	0;
	2	0	0	3	0.02	25	0;
];
