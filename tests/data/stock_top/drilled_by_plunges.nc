G21 G90
(holes drilled with G1: nothing but plunges)
G0 X0 Y0 Z2
G1 Z-3 F50
G0 Z2
G0 X5
G1 Z-3
G0 Z2
M2
