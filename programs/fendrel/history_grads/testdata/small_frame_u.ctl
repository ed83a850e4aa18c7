dset ^cm1out_u.dat
title nimbrel-cm1 history frame exported as CM1 r21.1 output_format=1; units of x,y,z are meters
undef  -999999.0
xdef      4 linear     0.000000e0     1.000000e2
ydef      2 linear     2.500000e1     5.000000e1
zdef      2 linear     1.250000e1     2.500000e1
tdef          1 linear 00:00Z01JAN0001 1YR
vars      1
u                 2 99 x wind on faces                                              m s-1       
endvars
