% A generator on a PQ bus: MATPOWER takes its output as fixed P and Q and lets the bus voltage
% fall where the power flow puts it (0.918 pu), whatever its Vg says.
function mpc = pq_bus_generator
mpc.version = '2';
mpc.baseMVA = 100;
mpc.bus = [ 1 3 0 0 0 0 1 1.0 0 230 1 1.1 0.9;
            2 1 50 20 0 0 1 1.0 0 230 1 1.1 0.9;
            3 1 80 30 0 0 1 1.0 0 230 1 1.1 0.9; ];
mpc.gen = [ 1 0 0 300 -300 1.00 100 1 300 0;
            3 40 10 50 -50 1.05 100 1 60 0; ];
mpc.branch = [ 1 2 0.01 0.1 0.02 0 0 0 0 0 1 -360 360;
               2 3 0.01 0.1 0.02 0 0 0 0 0 1 -360 360; ];
