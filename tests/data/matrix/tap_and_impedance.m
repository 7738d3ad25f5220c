function mpc = tap_and_impedance
% A meshed four-bus case: branch 2-3 has a tap of 1e-200, branch 1-3 a phase shift, bus 3 a shunt;
% a zero-impedance branch 3-4 is out of service.
mpc.version = '2';
mpc.baseMVA = 100;
mpc.bus = [
	1	3	0	0	0	0	1	1	0	230	1	1.1	0.9;
	2	1	50	10	0	0	1	1	0	230	1	1.1	0.9;
	3	1	20	5	0	19	1	1	0	230	1	1.1	0.9;
	4	1	0	0	0	0	1	1	0	230	1	1.1	0.9;
];
mpc.gen = [
	1	0	0	100	-100	1	100	1	200	0;
];
mpc.branch = [
	1	2	0.01	0.1	0.02	0	0	0	0	0	1	-360	360;
	2	3	0.02	0.2	0.04	0	0	0	1e-200	0	1	-360	360;
	1	3	0.01	0.15	0.02	0	0	0	0	5	1	-360	360;
	3	4	0	0	0	0	0	0	0	0	0	-360	360;
	3	4	0.01	0.1	0	0	0	0	0	0	1	-360	360;
];
