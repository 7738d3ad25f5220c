% Buses that state no base kV (0), as MATPOWER's own case14 and case57 do: the impedances are per
% unit whatever the voltage.
function mpc = zero_base_kv
mpc.version = '2';
mpc.baseMVA = 100;
mpc.bus = [ 1 3 0 0 0 0 1 1.0 0 0 1 1.1 0.9;
            2 1 50 20 0 5 1 1.0 0 0 1 1.1 0.9; ];
mpc.gen = [ 1 0 0 300 -300 1.0 100 1 300 0; ];
mpc.branch = [ 1 2 0.01 0.1 0.02 0 0 0 0 0 1 -360 360; ];
