function mpc = comma_rows
% Rows written with commas between their elements, as MATLAB reads them: commas alone, commas beside
% blanks, a comma at the end of a row, and a row whose elements are all comma separated.
mpc.version = '2';
mpc.baseMVA = 100;
mpc.bus = [
	1,3,0,0,0,0,1,1.02,0,230,1,1.1,0.9;
	2, 1, 90, 30, 0, 0, 1, 1, 0, 230, 1, 1.1, 0.9,
	3 ,1 ,50,10 0 -5,1,1,0,230,1,1.1,0.9;
];
mpc.gen = [
	1,0,0,300,-300,1.02,100,1,250,0;
	3,	40,	0,	300,	-300,	1.01,	100,	1,	250,	0,
];
mpc.branch = [
	1,2,0.01,0.1,0.02,250,250,250,0,0,1,-360,360;
	2,3,0.02,0.15,0.01,250,250,250,0.98,2,1,-360,360;
];
mpc.gencost = [2,0,0,3,0.01,20,0; 2,0,0,3,0.02,25,0];
