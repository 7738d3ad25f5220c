% Two DC lines and one cost row.
function mpc = case_error
mpc.baseMVA = 100;
mpc.bus = [
	1	3	0	0	0	0	1	1	0	135	1	1.1	0.9;
	2	1	10	5	0	0	1	1	0	135	1	1.1	0.9;
];
mpc.branch = [
	1	2	0.01	0.1	0	0	0	0	0	0	1	-360	360;
];
mpc.dcline = [
	1	2	1	10	8.9	0.99	-10	1.01	1	1	100	-100	100	-100	100	0	0.01;
	2	1	1	10	8.9	0.99	-10	1.01	1	1	100	-100	100	-100	100	0	0.01;
];
mpc.dclinecost = [
	2	0	0	2	40	0;
];
