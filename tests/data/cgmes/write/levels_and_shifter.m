function mpc = levels_and_shifter
% A 380 kV pair joined by a phase shifter with a ratio, a 380 kV to 154 kV branch stated as a line
% (ratio 0) with charging, and a 154 kV to 0.4 kV branch stated the same way without charging.
mpc.version = '2';
mpc.baseMVA = 100;
mpc.bus = [
	1	3	0	0	0	0	1	1.02	0	380	1	1.1	0.9;
	2	1	60	15	0	0	1	1.01	-1.2	380	1	1.1	0.9;
	3	1	30	8	0	0	1	1.00	-3.1	154	1	1.1	0.9;
	4	1	0.2	0.05	0	0	1	0.99	-4.0	0.4	1	1.1	0.9;
];
mpc.gen = [
	1	90.2	25	200	-200	1.02	100	1	300	0;
];
mpc.branch = [
	1	2	0.0005	0.00975	0	0	0	0	0.902577	0.445071	1	-360	360;
	1	2	0.002	0.03	0.05	0	0	0	0	0	1	-360	360;
	2	3	0.002	0.05	0.04	0	0	0	0	0	1	-360	360;
	3	4	0	0.1	0	0	0	0	0	0	1	-360	360;
];
