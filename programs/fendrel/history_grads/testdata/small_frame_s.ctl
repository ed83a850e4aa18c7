dset ^cm1out_s.dat
title nimbrel-cm1 history frame exported as CM1 r21.1 output_format=1; units of x,y,z are meters
undef  -999999.0
xdef      3 linear     5.000000e1     1.000000e2
ydef      2 linear     2.500000e1     5.000000e1
zdef      2 linear     1.250000e1     2.500000e1
tdef          1 linear 00:00Z01JAN0001 1YR
vars      9
prs               2 99 pressure                                                     Pa          
th0               2 99 base-state potential temperature (horizontally uniform)      K           
rain              0 99 accumulated surface rainsince the start of the run, written  cm          
qv                2 99 qv mixing ratio                                              kg kg⁻¹ dry 
qc                2 99 qc mixing ratio                                              kg kg⁻¹ dry 
qr                2 99 qr mixing ratio                                              kg kg⁻¹ dry 
qi                2 99 qi mixing ratio                                              kg kg⁻¹ dry 
qs                2 99 qs mixing ratio                                              kg kg⁻¹ dry 
qg                2 99 qg mixing ratio                                              kg kg⁻¹ dry 
endvars
