G21 G90
(a slot cut with the clearance repeated at feed, as trochoidal passes are)
G0 X0 Y0 Z5
G1 Z5 F300
G1 Z-1 F100
G1 X20 F300
G0 Z5
M2
