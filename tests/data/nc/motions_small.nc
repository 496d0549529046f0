%
(small test program: mm, absolute centres)
N10 G21 G90 G17
T2 M6
S8000 M3
G0 X0 Y0 Z5
G1 Z-1 F300
X10 Y0
g2 x20 y0 i15 j0
G3 X20 Y10 R5 F-20
G2 X15 Y15 R-5
G1 X10 Y0 F0
G0 Z5
G91 G0 Z1
G2 X50 Y0 R5
M5
M30
%
