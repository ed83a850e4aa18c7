dset ^cm1out_v.dat
title nimbrel-cm1 history frame exported as CM1 r21.1 output_format=1; units of x,y,z are meters
undef  -999999.0
xdef      3 linear     5.000000e1     1.000000e2
ydef      3 linear     0.000000e0     5.000000e1
zdef      2 linear     1.250000e1     2.500000e1
tdef          1 linear 00:00Z01JAN0001 1YR
vars      1
v                 2 99 y wind                                                       m s-1       
endvars
