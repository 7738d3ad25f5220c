function mpc = switched_off_block
% Limits set in a block the case turns off, as MATPOWER's case8387pegase does: MATLAB never runs it.
mpc.version = '2';
mpc.baseMVA = 100;
mpc.bus = [
	1	3	0	0	0	0	1	1	0	230	1	1.1	0.9;
	2	1	50	10	0	0	1	1	0	230	1	1.1	0.9;
];
mpc.gen = [
	1	0	0	300	-300	1	100	1	250	10	0	0	0	0	0	0	0	0	0	0	0;
];
mpc.branch = [
	1	2	0.01	0.1	0	250	250	250	0	0	1	-360	360;
];
fixed = 0;
if fixed
  mpc.gen(:, 9) = 0;
  mpc.gen(:, 10) = 0;
end
if undecided
  mpc.branch(:, 3) = 0.02;
end
