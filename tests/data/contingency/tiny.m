% Four buses for the contingency language tests: a one-branch area 1 (buses 1, 2), bus 3 in area 2,
% bus 4 isolated; units at buses 1 and 2 (two); a load at 2 and a shunt at 3.
function mpc = tiny
mpc.version = '2';
mpc.baseMVA = 100;
%	bus_i	type	Pd	Qd	Gs	Bs	area	Vm	Va	baseKV	zone	Vmax	Vmin
mpc.bus = [
	1	3	0	0	0	0	1	1	0	230	1	1.1	0.9;
	2	2	20	5	0	0	1	1	0	230	1	1.1	0.9;
	3	1	0	0	0	10	2	1	0	115	2	1.1	0.9;
	4	4	0	0	0	0	1	1	0	115	1	1.1	0.9;
];
mpc.gen = [
	1	50	0	30	-30	1	100	1	100	0;
	2	20	0	30	-30	1	100	1	100	0;
	2	10	0	30	-30	1	100	1	100	0;
];
mpc.branch = [
	1	2	0.01	0.1	0	0	0	0	0	0	1	-360	360;
	2	3	0.01	0.1	0	0	0	0	0	0	1	-360	360;
	1	4	0.01	0.1	0	0	0	0	0	0	0	-360	360;
];
