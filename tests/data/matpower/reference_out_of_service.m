% The reference bus's only generator is out of service: MATPOWER takes the first PV bus with an
% in-service generator (bus 3) as the reference instead.
function mpc = reference_out_of_service
mpc.version = '2';
mpc.baseMVA = 100;
mpc.bus = [ 1 3 0 0 0 0 1 1.0 0 230 1 1.1 0.9;
            2 1 50 20 0 0 1 1.0 0 230 1 1.1 0.9;
            3 2 0 0 0 0 1 1.0 -2 230 1 1.1 0.9;
            4 2 30 10 0 0 1 1.0 0 230 1 1.1 0.9; ];
mpc.gen = [ 1 0 0 300 -300 1.00 100 0 300 0;
            3 0 0 300 -300 1.02 100 1 300 0;
            4 20 0 50 -50 1.01 100 1 60 0; ];
mpc.branch = [ 1 2 0.01 0.1 0.02 0 0 0 0 0 1 -360 360;
               2 3 0.01 0.1 0.02 0 0 0 0 0 1 -360 360;
               3 4 0.01 0.1 0.02 0 0 0 0 0 1 -360 360; ];
