function mpc = table_arithmetic
% Table entries written as arithmetic on numbers, as MATPOWER's case533mt_hi and case533mt_lo state
% their phase voltages (135/sqrt(3)); a table and a field the case assigns only in a block it turns off.
mpc.version = '2';
mpc.baseMVA = 100;
if 0
	mpc.baseMVA = 1;
	mpc.storage = [
		2	0	0	0	10	5	5	1	1	10	-5	5	0	0	0	0	1;
	];
end
mpc.bus = [
	1	3	0	0	0	0	1	1	0	135/sqrt(3)	1	1.1	0.9;
	2	1	3*2.5	1 - 0.25	0	-2^2	1	1	0	135/sqrt(3)	1	1.1	0.9;
	3	1	(1 + 2) / 7	-1/3	0	0	1	1	0	135/sqrt(3)	1	1.1	0.9;
];
mpc.gen = [
	1	0	0	30	-30	1	100	1	25	0	0	0	0	0	0	0	0	0	0	0	0;
];
mpc.branch = [
	1	2	0.01	0.1*pi	0	25	25	25	0	0	1	-360	360;
	2	3	1e-2/3	0.05	2*0.01	25	25	25	0	0	1	-360	360;
];
