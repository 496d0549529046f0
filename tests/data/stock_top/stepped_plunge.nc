G21 G90
G0 X0 Y0 Z5
(a fast approach, then the plunge at the cutting feed)
G1 Z1 F500
G1 Z-1 F100
G1 X10 Y5 F300
G0 Z5
M2
