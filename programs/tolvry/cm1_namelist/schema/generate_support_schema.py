#!/usr/bin/env python3
"""Writes the compiled CM1 r21.1 support schema (support_schema_text.cpp).

The schema is one canonical JSON text built into tolvry as constant data; this script is
the only place its content is spelled out. Run it from anywhere:

    python3 generate_support_schema.py            # rewrites ../support_schema_text.cpp
    python3 generate_support_schema.py --print    # writes the JSON text to standard output

The choices this inventory makes where the CM1 sources leave room are in CHOICES.md.
"""
import hashlib
import json
import os
import sys

SCHEMA_NAME = "kz3.cm1-r21.1-configuration-support/v1"

# Source identity digests. These are placeholders (the SHA-256 of a fixed placeholder
# text each), not digests of real CM1 files; a deployment that pins the real r21.1
# sources replaces them here and reruns the script.
SOURCE_PATHS = ["src/input.F", "src/module_mp_nssl_2mom.F", "src/module_ra_etc.F", "src/param.F",
                "src/restart_read.F", "src/restart_write.F"]


def placeholder_digest(what):
    return hashlib.sha256(("nimbrel-cm1 placeholder: CM1 r21.1 " + what).encode("ascii")).hexdigest()


def split(text):
    return [name.strip() for name in text.split(",") if name.strip()]


NSSL_MP_INTEGERS = split("""ndebug, ncdebug, iusewetgraupel, iusewethail, iusewetsnow, idbzci, itfall, iscfall,
infall, irfall, isfall, rssflg, sssflg, hssflg, hlssflg, irimdenopt, idiagnosecnu, icnuclimit, irenuc, itype1,
itype2, icenucopt, in_freeze_rain_first, icfn, ibfc, iacr, icracr, icracrthresh, ibfr, ibiggopt, ibiggsmallrain,
iacrsize, iessopt, ircnw, iglcnvi, iglcnvs, iehw, ierw, iehr0c, iehlr0c, iscni, icefallopt, icdx, icdxhl, ihmlt,
nsplinter, iqcinit, ifwmhopt, ihxw2rain, ifwmfall, iturbenhance, isnwfrac, ihlcnh, iusedw, icvhl2h, isedonly,
iresetmoments, imurain, iferwisventr, izwisventr, imaxdiaopt, ithompsoncnoh, ivhmltsoak, ioldlimiter, isnowfall,
isnowdens, ibiggsnow, ixtaltype, dmrauto, irescalerainopt, dmropt, dmhlopt, ibinhmlr, ibinhlmlr, imltshddmr,
ibinnum, iqhacrmlr, iqhlacrmlr, iqvsopt, interval_sedi_vt""")

# name, category, source line, field names in declaration order, common type, {type: exceptions}
GROUPS = [
    ("logging", "runtime-logging", "src/module_ra_etc.F:91",
     "buffer_size, compute_tasks_silent, io_servers_silent, stderr_logging",
     "integer", {"logical": "compute_tasks_silent, io_servers_silent"}),
    ("nssl2mom_params", "specialized-microphysics", "src/param.F:130",
     """rho_qr, cnor, rho_qs, cnos, rho_qh, rho_qhl, cnoh, ccn, irenuc, infall, alphah, alphahl, imurain, icdx,
     icdxhl, dfrz, hldnmn, iferwisventr, iehw, iehlw, ehw0, ehlw0, inucopt, dmrauto, ioldlimiter, ihlcnh""",
     "real32", {"integer": """irenuc, infall, imurain, icdx, icdxhl, iferwisventr, iehw, iehlw, inucopt, dmrauto,
     ioldlimiter, ihlcnh"""}),
    ("nssl_mp_params", "specialized-microphysics", "src/module_mp_nssl_2mom.F:1004",
     """ndebug, ncdebug, iusewetgraupel, iusewethail, iusewetsnow, idbzci, vtmaxsed, itfall, iscfall, infall, irfall,
     isfall, rssflg, sssflg, hssflg, hlssflg, irimdenopt, rimdenvwgt, rimc1, rimc2, rimc3, rimc4, idiagnosecnu,
     icnuclimit, irenuc, restoreccn, ccntimeconst, cck, decayufccn, ufccntimeconst, switchccn, old_cccn, ciintmx,
     itype1, itype2, icenucopt, in_freeze_rain_first, naer, icfn, ibfc, iacr, icracr, icracrthresh, cwfrz2snowfrac,
     cwfrz2snowratio, ibfr, ibiggopt, ibiggsmallrain, ifrzg, ifiacrg, ifrzs, ffrzs, iacrsize, cimas0, cimas1, cfnfac,
     splintermass, ewfac, eii0, eii1, eri0, esi0, eri_cimin, eii0hl, eii1hl, ehs0, ehs1, ess0, ess1, iessopt,
     esstem1, esstem2, ircnw, qminrncw, iglcnvi, iglcnvs, alphahacx, fconv, eqtot, imeyers5, iehw, ierw, iehr0c,
     iehlr0c, alphai, alphar, alphas, cnu, iscni, fscni, dfrz, dmlt, rainfallfac, icefallfac, snowfallfac,
     graupelfallfac, hailfallfac, icefallopt, icdx, icdxhl, axh, bxh, axf, bxf, axhl, bxhl, cdhmin, cdhmax, cdhdnmin,
     cdhdnmax, cdhlmin, cdhlmax, cdhldnmin, cdhldnmax, ihmlt, ehimin, ehimax, ehsmax, ecollmx, ehw0, ehlw0, ehr0,
     ehlr0, erw0, exwmindiam, nsplinter, lawson_splinter_fac, iqcinit, ssmxinit, xvdmx, dhmn, dhmx, fwms, fwmh, fwmhl,
     ifwmhopt, ihxw2rain, fwmlarge, ifwmfall, iturbenhance, qsdenmod, qhdenmod, qsvtmod, alphamin, alphamax,
     isnwfrac, rescale_low_alpha, rescale_low_alphar, rescale_low_alphah, rescale_low_alphahl, rescale_high_alpha,
     ihlcnh, hldia1, iusedw, dwehwmin, dwmin, dwmax, dwtempmin, dg0thresh, icvhl2h, hldnmn, hdnmn, hlcnhdia,
     hlcnhqmin, isedonly, iresetmoments, cxmin, zxmin, imurain, iferwisventr, izwisventr, qhdpvdn, qhacidn, sheddiam,
     sheddiamlg, sheddiam0, mltdiam1, mltdiam2, mltdiam3, mltdiam4, mltdiam05, imaxdiaopt, ithompsoncnoh, cnohmn,
     ivhmltsoak, ioldlimiter, isnowfall, isnowdens, ibiggsnow, ixtaltype, evapfac, depfac, dmrauto, irescalerainopt,
     dmropt, dmhlopt, rescale_tempthresh, rescale_wthresh, ibinhmlr, ibinhlmlr, imltshddmr, binmlrmxdia,
     binmlrzrrfac, ibinnum, iqhacrmlr, iqhlacrmlr, snowmeltdia, delta_alphamlr, iqvsopt, maxsupersat,
     do_accurate_sedimentation, interval_sedi_vt""",
     "real32", {"integer": ", ".join(NSSL_MP_INTEGERS),
                "logical": """restoreccn, decayufccn, switchccn, imeyers5, qsdenmod, qhdenmod, qsvtmod,
                rescale_low_alpha, rescale_low_alphar, rescale_low_alphah, rescale_low_alphahl, rescale_high_alpha,
                do_accurate_sedimentation"""}),
    ("param0", "model-configuration", "src/input.F:261",
     "nx, ny, nz, ppnode, timeformat, timestats, terrain_flag, procfiles, outunits",
     "integer", {"logical": "terrain_flag, procfiles"}),
    ("param1", "model-configuration", "src/input.F:264",
     "dx, dy, dz, dtl, timax, run_time, tapfrq, rstfrq, statfrq, prclfrq",
     "real32", {"real64": "tapfrq, rstfrq, statfrq, prclfrq"}),
    ("param10", "statistics-output", "src/input.F:313",
     """stat_w, stat_wlevs, stat_u, stat_v, stat_rmw, stat_pipert, stat_prspert, stat_thpert, stat_q, stat_tke,
     stat_km, stat_kh, stat_div, stat_rh, stat_rhi, stat_the, stat_cloud, stat_sfcprs, stat_wsp, stat_cfl, stat_vort,
     stat_tmass, stat_tmois, stat_qmass, stat_tenerg, stat_mo, stat_tmf, stat_pcn, stat_qsrc""",
     "integer", {}),
    ("param11", "model-configuration", "src/input.F:320",
     "radopt, dtrad, ctrlat, ctrlon, year, month, day, hour, minute, second",
     "integer", {"real32": "dtrad, ctrlat, ctrlon"}),
    ("param12", "model-configuration", "src/input.F:322",
     """isfcflx, sfcmodel, oceanmodel, initsfc, tsk0, tmn0, xland0, lu0, season, cecd, pertflx, cnstce, cnstcd,
     isftcflx, iz0tlnd, oml_hml0, oml_gamma, set_flx, cnst_shflx, cnst_lhflx, set_znt, cnst_znt, set_ust, cnst_ust,
     ramp_sgs, ramp_time, t2p_avg""",
     "integer", {"real32": """tsk0, tmn0, xland0, cnstce, cnstcd, oml_hml0, oml_gamma, cnst_shflx, cnst_lhflx,
     cnst_znt, cnst_ust, ramp_time"""}),
    ("param13", "parcel-output", "src/input.F:330",
     """prcl_th, prcl_t, prcl_prs, prcl_ptra, prcl_q, prcl_nc, prcl_km, prcl_kh, prcl_tke, prcl_dbz, prcl_b, prcl_vpg,
     prcl_vort, prcl_rho, prcl_qsat, prcl_sfc""",
     "integer", {}),
    ("param14", "diagnostic-output", "src/input.F:334", "dodomaindiag, diagfrq",
     "logical", {"real64": "diagfrq"}),
    ("param15", "diagnostic-output", "src/input.F:336", "doazimavg, azimavgfrq, rlen, do_adapt_move, adapt_move_frq",
     "logical", {"real32": "rlen, adapt_move_frq", "real64": "azimavgfrq"}),
    ("param16", "native-restart-io", "src/input.F:306",
     """restart_format, restart_filetype, restart_reset_frqtim, restart_file_theta, restart_file_dbz,
     restart_file_th0, restart_file_prs0, restart_file_pi0, restart_file_rho0, restart_file_qv0, restart_file_u0,
     restart_file_v0, restart_file_zs, restart_file_zh, restart_file_zf, restart_file_diags, restart_use_theta""",
     "logical", {"integer": "restart_format, restart_filetype"}),
    ("param17", "model-configuration", "src/input.F:338",
     "les_subdomain_shape, les_subdomain_xlen, les_subdomain_ylen, les_subdomain_dlen, les_subdomain_trnslen",
     "real32", {"integer": "les_subdomain_shape"}),
    ("param18", "model-configuration", "src/input.F:341",
     """do_recycle_w, do_recycle_s, do_recycle_e, do_recycle_n, recycle_width_dx, recycle_depth_m, recycle_cap_loc_m,
     recycle_inj_loc_m""",
     "logical", {"real32": "recycle_width_dx, recycle_depth_m, recycle_cap_loc_m, recycle_inj_loc_m"}),
    ("param19", "model-configuration", "src/input.F:345",
     """do_lsnudge, do_lsnudge_u, do_lsnudge_v, do_lsnudge_th, do_lsnudge_qv, lsnudge_tau, lsnudge_start, lsnudge_end,
     lsnudge_ramp_time""",
     "logical", {"real32": "lsnudge_tau, lsnudge_start, lsnudge_end, lsnudge_ramp_time"}),
    ("param2", "model-configuration", "src/input.F:266",
     """cm1setup, testcase, adapt_dt, irst, rstnum, iconly, hadvordrs, vadvordrs, hadvordrv, vadvordrv, advwenos,
     advwenov, weno_order, apmasscon, idiff, mdiff, difforder, imoist, ipbl, sgsmodel, tconfig, bcturbs, horizturb,
     doimpl, irdamp, hrdamp, psolver, ptype, ihail, iautoc, cuparam, icor, betaplane, lspgrad, eqtset, idiss, efall,
     rterm, wbc, ebc, sbc, nbc, bbc, tbc, irbc, roflux, nudgeobc, isnd, iwnd, itern, iinit, irandp, ibalance, iorigin,
     axisymm, imove, iptra, npt, pdtra, iprcl, nparcels""",
     "integer", {}),
    ("param20", "model-configuration", "src/input.F:348", "do_ib, ib_init, top_cd, side_cd",
     "real32", {"integer": "ib_init", "logical": "do_ib"}),
    ("param21", "model-configuration", "src/input.F:350", "hurr_vg, hurr_rad, hurr_vgpl, hurr_rotate", "real32", {}),
    ("param3", "model-configuration", "src/input.F:278",
     """kdiff2, kdiff6, fcor, kdiv, alph, rdalpha, zd, xhd, alphobc, umove, vmove, v_t, l_h, lhref1, lhref2, l_inf,
     ndcnst, nt_c, csound, cstar""",
     "real32", {}),
    ("param4", "model-configuration", "src/input.F:281", "stretch_x, dx_inner, dx_outer, nos_x_len, tot_x_len",
     "real32", {"integer": "stretch_x"}),
    ("param5", "model-configuration", "src/input.F:282", "stretch_y, dy_inner, dy_outer, nos_y_len, tot_y_len",
     "real32", {"integer": "stretch_y"}),
    ("param6", "model-configuration", "src/input.F:283", "stretch_z, ztop, str_bot, str_top, dz_bot, dz_top",
     "real32", {"integer": "stretch_z"}),
    ("param7", "model-configuration", "src/input.F:284", "bc_temp, ptc_top, ptc_bot, viscosity, pr_num",
     "real32", {"integer": "bc_temp"}),
    ("param8", "model-configuration", "src/input.F:285",
     ", ".join("var%d" % i for i in range(1, 21)), "real32", {}),
    ("param9", "history-output", "src/input.F:287",
     """output_format, output_filetype, output_interp, output_rain, output_sws, output_svs, output_sps, output_srs,
     output_sgs, output_sus, output_shs, output_coldpool, output_sfcflx, output_sfcparams, output_sfcdiags,
     output_psfc, output_zs, output_zh, output_basestate, output_th, output_thpert, output_prs, output_prspert,
     output_pi, output_pipert, output_rho, output_rhopert, output_tke, output_km, output_kh, output_qv, output_qvpert,
     output_q, output_dbz, output_buoyancy, output_u, output_upert, output_uinterp, output_v, output_vpert,
     output_vinterp, output_w, output_winterp, output_vort, output_pv, output_uh, output_pblten, output_dissten,
     output_fallvel, output_nm, output_def, output_radten, output_cape, output_cin, output_lcl, output_lfc,
     output_pwat, output_lwp, output_thbudget, output_qvbudget, output_ubudget, output_vbudget, output_wbudget,
     output_pdcomp""",
     "integer", {}),
]

BRANCH_DEPENDENCIES = [
    ("param0.terrain_flag", "supported-only-by-kz3-fixed-profile",
     ["terrain/static metrics", "geopotential", "lower-boundary state"]),
    ("param2.adapt_dt", "unsupported", ["dtlast", "adt", "adtlast", "acfl", "adaptive scheduler state"]),
    ("param2.irst", "unsupported-native-input",
     ["rstnum", "native restart format/file topology", "restart read cursor"]),
    ("param2.psolver", "kz3-selected-values-only", ["acoustic cadence", "pressure solver persistent boundary history"]),
    ("param2.wbc,param2.ebc,param2.sbc,param2.nbc,param2.irbc", "kz3-selected-values-only",
     ["radbcw", "radbce", "radbcs", "radbcn", "open-boundary cadence"]),
    ("param2.imoist,param2.ptype,param2.eqtset,param2.idiss,param2.efall", "kz3-selected-values-only",
     ["packed species", "microphysics component state", "held energy/moisture tendencies"]),
    ("param2.sgsmodel,param2.doimpl,param2.irdamp,param2.ipbl", "kz3-selected-values-only",
     ["closure prognostics", "PBL family state", "held damping/turbulence cadence"]),
    ("param11.radopt", "unsupported", ["radiation tendencies", "radiation clock", "surface radiation state"]),
    ("param12.sfcmodel,param12.oceanmodel,param12.isfcflx", "unsupported",
     ["land/ocean/surface prognostics", "soil levels", "surface clocks"]),
    ("param18.do_recycle_*,param19.do_lsnudge*,param20.do_ib", "unsupported",
     ["recycling memory", "large-scale nudging profiles", "immersed-boundary state"]),
    ("param15.do_adapt_move,param2.imove,param21.hurr_rotate", "unsupported",
     ["moving-domain location", "move clock", "translation/rotation state"]),
]

OUTPUT_FAMILIES = [("history", "param9"), ("statistics", "param10"), ("parcel", "param13"),
                   ("domain-diagnostics", "param14"), ("azimuthal-and-adaptive-move", "param15"),
                   ("native-restart", "param16")]

RESTART_ARGUMENTS = split("""nstep, srec, sirec, urec, vrec, wrec, nrec, mrec, prec, trecs, trecw, arecs, arecw,
nwrite, nwritet, nwritea, nwriteh, nrst, nstatout, num_soil_layers, nrad2d, avgsfcu, avgsfcv, avgsfcs, avgsfcsu,
avgsfcsv, avgsfct, avgsfcq, avgsfcp, dt, dtlast, mtime, ndt, adt, adtlast, acfl, dbldt, mass1, stattim, taptim,
rsttim, radtim, prcltim, qbudget, asq, bsq, qname, xfref, xhref, yfref, yhref, xh, xf, yh, yf, zh, zf, sigma,
sigmaf, zs, th0, prs0, pi0, rho0, qv0, u0, v0, rain, raincv, sws, svs, sps, srs, sgs, sus, shs, tsk, znt, ust, cd,
ch, cq, u1, v1, s1, t1, thflux, qvflux, prate, ustt, ut, vt, st, radbcw, radbce, radbcs, radbcn, rho, prs, ua, dumu,
va, dumv, wa, ppi, tha, qa, tkea, swten, lwten, thraten, radsw, rnflx, radswnet, radlwin, rad2d, effc, effi, effs,
effr, effg, effis, thcuten, qvcuten, qccuten, qicuten, ucuten, vcuten, lu_index, kpbl2d, psfc, u10, v10, s10, hfx,
qfx, xland, hpbl, wspd, psim, psih, gz1oz0, br, chs, chs2, cqs2, cpmm, zol, mavail, mol, rmol, regime, lh, flhc,
flqc, qgh, ck, cka, cda, ustm, qsfc, t2, q2, th2, emiss, thc, albd, gsw, glw, chklowq, capg, snowc, fm, fh, mznt,
swspd, wstar, delta, tslb, tmn, tml, t0ml, hml, h0ml, huml, hvml, tmoml, qpten, qtten, qvten, qcten, pta, pdata,
ploc, ppx, tdiag, qdiag, phi1, phi2, tsq, qsq, cov, sh3d, sm3d, el_pbl, qc_bl, qi_bl, cldfra_bl, qwt, qshear, qbuoy,
qdiss, dqke, qke_adv, qke, qke3d, edmf_a, edmf_w, edmf_qt, edmf_thl, edmf_ent, edmf_qc, sub_thl3d, sub_sqv3d,
det_thl3d, det_sqv3d, vdfg, maxmf, nupdraft, ktop_plume, tke_myj, el_myj, mixht, akhs, akms, elflx, ct, snow, sice,
thz0, qz0, uz0, vz0, th10, q10, z0base, zntmyj, lowlyr, ivgtyp, thpten, qvpten, qcpten, qipten, upten, vpten,
qnipten, qncpten, icenter, jcenter, xcenter, ycenter, domainlocx, domainlocy, adaptmovetim, mvrec, nwritemv, ug, vg,
gamk, kmw, ufw, vfw, u1b, v1b, ntavg, rtavg, tavg, timavg, sfctavg, sfctimavg, dumsfc, dum1, dat1, dat2, dat3, reqt,
myi1p, myi2p, myj1p, myj2p""")

# The restart_write call surface: the telling rows are fixed, the rest are this inventory's
# choices (CHOICES.md).
METADATA_REAL32 = split("dt, dtlast")
METADATA_REAL64 = split("mtime, adt, adtlast, acfl, dbldt, mass1, stattim, taptim, rsttim, radtim, prcltim, adaptmovetim")
WRITER_SCRATCH = split("dumu, dumv, dumsfc, dum1, dat1, dat2, dat3")
MPI_DECOMPOSITION = split("reqt, myi1p, myi2p, myj1p, myj2p")
UNSPECIFIED_INTENT = split("xfref, xhref, yfref, yhref")
CHOSEN_INOUT = split("""ntavg, rtavg, tavg, timavg, sfctavg, sfctimavg, radbcw, radbce, radbcs, radbcn, icenter,
jcenter, xcenter, ycenter""")
CHOSEN_INTEGER = split("lu_index, kpbl2d, ivgtyp, lowlyr, nupdraft, ktop_plume, icenter, jcenter, ntavg")
CHOSEN_REAL64 = split("""qbudget, asq, bsq, xfref, xhref, yfref, yhref, tavg, rtavg, timavg, sfctavg, sfctimavg,
xcenter, ycenter, domainlocx, domainlocy""")
CHOSEN_RANK = {
    0: split("""icenter, jcenter, xcenter, ycenter, domainlocx, domainlocy, ntavg, rtavg, timavg, sfctimavg, reqt,
    qbudget, asq, bsq"""),
    1: split("""qname, xfref, xhref, yfref, yhref, xh, xf, yh, yf, sigma, sigmaf, ug, vg, gamk, kmw, ufw, vfw, u1b, v1b,
    myi1p, myi2p, myj1p, myj2p, dat1, dat2, dat3, ploc, pdata, dumsfc"""),
    3: split("""zh, zf, th0, prs0, pi0, rho0, qv0, u0, v0, rain, sws, svs, sps, srs, sgs, sus, shs, rho, prs, ua, dumu,
    va, dumv, wa, ppi, tha, tkea, swten, lwten, thraten, rad2d, effc, effi, effs, effr, effg, effis, thcuten, qvcuten,
    qccuten, qicuten, ucuten, vcuten, tslb, tsq, qsq, cov, sh3d, sm3d, el_pbl, qc_bl, qi_bl, cldfra_bl, qwt, qshear,
    qbuoy, qdiss, dqke, qke_adv, qke, qke3d, edmf_a, edmf_w, edmf_qt, edmf_thl, edmf_ent, edmf_qc, sub_thl3d,
    sub_sqv3d, det_thl3d, det_sqv3d, tke_myj, el_myj, thpten, qvpten, qcpten, qipten, upten, vpten, qnipten, qncpten,
    dum1, sfctavg, ppx, tdiag, qdiag, phi1, phi2, vdfg, swspd, ut, vt"""),
    4: split("qa, pta, qpten, qtten, qvten, qcten"),
    5: split("tavg"),
}


def group_fields(name, category, names, common_type, exceptions):
    types = {}
    for field_type, listed in exceptions.items():
        for field in split(listed):
            types[field] = field_type
    fields = []
    for field in split(names):
        fields.append({"category": category, "name": field, "rank": 0,
                       "support": "strict-parse-and-identity-only", "type": types.pop(field, common_type)})
    assert not types, (name, types)
    assert len({f["name"] for f in fields}) == len(fields), name
    return fields


def build_groups():
    return [{"category": category, "fields": group_fields(name, category, names, common_type, exceptions),
             "name": name, "source": source}
            for name, category, source, names, common_type, exceptions in GROUPS]


def restart_argument(index, name):
    metadata = index < 21 or name in METADATA_REAL32 + METADATA_REAL64 + split("ndt, mvrec, nwritemv")
    if metadata:
        classification = "restart-metadata"
    elif name in WRITER_SCRATCH:
        classification = "writer-scratch"
    elif name in MPI_DECOMPOSITION:
        classification = "mpi-decomposition"
    else:
        classification = "restart-carrier-or-family"
    if name in UNSPECIFIED_INTENT:
        intent = "unspecified"
    elif name in WRITER_SCRATCH or name == "reqt" or name in CHOSEN_INOUT:
        intent = "inout"
    else:
        intent = "in"
    if name == "qname":
        arg_type = "string"
    elif name in METADATA_REAL32:
        arg_type = "real32"
    elif name in METADATA_REAL64 or name in CHOSEN_REAL64:
        arg_type = "real64"
    elif metadata or name in MPI_DECOMPOSITION or name in CHOSEN_INTEGER:
        arg_type = "integer"
    else:
        arg_type = "real32"
    if metadata:
        rank = 0
    else:
        rank = next((r for r, names in CHOSEN_RANK.items() if name in names), 2)
    return {"classification": classification, "intent": intent, "name": name, "rank": rank, "type": arg_type}


def tally(entries, key):
    counts = {}
    for entry in entries:
        counts[entry[key]] = counts.get(entry[key], 0) + 1
    return counts


def build_restart_inventory():
    assert len(RESTART_ARGUMENTS) == 290 and len(set(RESTART_ARGUMENTS)) == 290
    for names in CHOSEN_RANK.values():
        assert all(name in RESTART_ARGUMENTS for name in names), names
    arguments = [restart_argument(i, name) for i, name in enumerate(RESTART_ARGUMENTS)]
    assert tally(arguments, "classification") == {"restart-metadata": 38, "restart-carrier-or-family": 240,
                                                   "writer-scratch": 7, "mpi-decomposition": 5}
    assert tally(arguments, "intent") == {"in": 264, "inout": 22, "unspecified": 4}, tally(arguments, "intent")
    assert tally(arguments, "type") == {"integer": 38, "real32": 223, "real64": 28, "string": 1}, \
        tally(arguments, "type")
    assert tally(arguments, "rank") == {0: 52, 1: 29, 2: 110, 3: 92, 4: 6, 5: 1}, tally(arguments, "rank")
    return {
        "arguments": arguments,
        "claim_limit": "complete restart_write call-surface inventory; branch-conditional persistence still follows "
                       "the native source and is unsupported outside the fixed KZ3 profile",
        "source": "src/restart_write.F:19-57",
    }


def build_schema():
    groups = build_groups()
    by_name = {g["name"]: g for g in groups}
    assert [g["name"] for g in groups] == sorted(by_name), "groups must stand in name byte order"
    fields = sum(len(g["fields"]) for g in groups)
    core = sum(len(g["fields"]) for g in groups if g["name"].startswith("param"))
    types = tally([f for g in groups for f in g["fields"]], "type")
    assert (len(groups), fields, core) == (25, 583, 341), (len(groups), fields, core)
    assert types == {"integer": 301, "real32": 231, "logical": 45, "real64": 6}, types
    restart_inventory = build_restart_inventory()
    return {
        "authority": {
            "model": "CM1",
            "release": "r21.1",
            "sources": {path: {"sha256": placeholder_digest(path)} for path in SOURCE_PATHS},
            "tarball_sha256": placeholder_digest("release tarball"),
        },
        "branch_dependencies": [{"checkpoint_status": status, "controller": controller, "dependencies": deps}
                                for controller, status, deps in BRANCH_DEPENDENCIES],
        "checkpoint_profiles": {
            "arbitrary_cm1_r21_1": {
                "carrier_envelope": "extensible plumbing only",
                "execution": "fail-closed until every active branch has a carrier/operator/cadence contract",
                "parsing": "supported for all inventoried scalar NAMELIST assignments",
            },
            "kz3_post_large_step": {
                "carrier_abi": "kz3.forecast-checkpoint-carriers/v1",
                "execution": "supported at the fixed safe boundary only",
                "model": "KZ3",
            },
        },
        "counts": {"core_fields": core, "fields": fields, "groups": len(groups),
                   "restart_write_arguments": len(restart_inventory["arguments"])},
        "groups": groups,
        "mpi_decomposition": {
            "checkpoint_metadata": split("numprocs, nodex, nodey, myid, myi, myj, myi1p, myi2p, myj1p, myj2p, "
                                         "nodeleader, nodes, ppnode"),
            "namelist_fields": ["param0.ppnode", "param0.procfiles"],
            "policy": "r21.1 derives nodex/nodey automatically from the MPI runtime; arbitrary decomposed restore is "
                      "unsupported until global/local ownership and remap identity are implemented",
            "source": "src/param.F:2483-2541;src/param.F:5970-6094",
        },
        "nesting": {
            "namelist_fields": [],
            "policy": "single-domain only; no nested-grid NAMELIST declaration exists in the r21.1 authority "
                      "inventory",
            "status": "absent-in-authority-and-unsupported",
        },
        "output_families": [{"family": family,
                             "selectors": [group + "." + f["name"] for f in by_name[group]["fields"]],
                             "support": "configuration-identity-only; output writer not implemented"}
                            for family, group in OUTPUT_FAMILIES],
        "restart_inventory": restart_inventory,
        "schema": SCHEMA_NAME,
    }


def canonical_text(value):
    # Every text here is printable ASCII, so ensure_ascii never has to escape anything.
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=True)


LINE_WIDTH = 100


def source_lines(value):
    """The canonical text cut between tokens into readable lines: each object inside an array
    (a field, a group, a restart argument) starts its own line, a value too long for one line
    is opened member by member, and lists of names wrap between names. The lines joined give
    the canonical text back, so a one-field edit is a one-line diff."""
    lines = [""]

    def emit(text):
        lines[-1] += text

    def new_line():
        if lines[-1]:
            lines.append("")

    def write(item):
        text = canonical_text(item)
        if not isinstance(item, (dict, list)) or len(lines[-1]) + len(text) <= LINE_WIDTH:
            emit(text)
        elif isinstance(item, dict):
            emit("{")
            for i, (key, member) in enumerate(sorted(item.items())):
                if i:
                    emit(",")
                    new_line()
                emit(canonical_text(key) + ":")
                write(member)
            emit("}")
        elif all(isinstance(element, dict) for element in item):
            emit("[")
            for i, record in enumerate(item):
                if i:
                    emit(",")
                new_line()
                holds_records = any(isinstance(v, list) and v and isinstance(v[0], dict) for v in record.values())
                if holds_records or len(canonical_text(record)) > 3 * LINE_WIDTH:
                    write(record)
                else:
                    emit(canonical_text(record))
            emit("]")
        else:
            emit("[")
            for i, element in enumerate(item):
                piece = canonical_text(element)
                if i:
                    emit(",")
                    if len(lines[-1]) + len(piece) > LINE_WIDTH:
                        new_line()
                emit(piece)
            emit("]")

    write(value)
    assert "".join(lines) == canonical_text(value)
    return lines


def cpp_source(lines, digest):
    # Raw literals keep the JSON as it is; the delimiter never occurs in the schema's texts.
    assert not any(')json"' in line for line in lines)
    body = "\n".join('    R"json(' + line + ')json"' for line in lines)
    return ("// Generated by schema/generate_support_schema.py; edit the script, not this file.\n"
            "// One JSON record a line: the lines joined are the canonical text.\n"
            "// clang-format off\n"
            '#include "cm1_namelist/support_schema.h"\n\n'
            "const std::string_view compiled_support_schema_text =\n" + body + ";\n\n"
            'const std::string_view support_schema_sha256 = "' + digest + '";\n')


def main():
    text = canonical_text(build_schema())
    assert len(text) == 110544, len(text)
    if sys.argv[1:] == ["--print"]:
        sys.stdout.write(text)
        return
    digest = hashlib.sha256(text.encode("ascii")).hexdigest()
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support_schema_text.cpp")
    with open(out, "w", encoding="ascii") as f:
        f.write(cpp_source(source_lines(build_schema()), digest))
    print(len(text), digest)


if __name__ == "__main__":
    main()
