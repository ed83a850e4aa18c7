#!/usr/bin/python3
"""The NetCDF decoder lumvex's tests run: `dump INPUT DIRECTORY VARIABLE` writes every value
of VARIABLE, record by record, as little-endian float64 words to DIRECTORY/values.f64le."""
import os
import sys

import netCDF4
import numpy


def main(argv):
    if len(argv) != 5 or argv[1] != "dump":
        sys.stderr.write("usage: netcdf_slab_decoder.py dump INPUT DIRECTORY VARIABLE\n")
        return 2
    source, directory, name = argv[2:]
    with netCDF4.Dataset(source) as dataset:
        if name not in dataset.variables:
            sys.stderr.write("%s has no variable %r\n" % (source, name))
            return 1
        variable = dataset.variables[name]
        # The stored words, unscaled and unmasked: a fill value reaches lumvex as written.
        variable.set_auto_maskandscale(False)
        values = numpy.asarray(variable[...], dtype="<f8")
    values.tofile(os.path.join(directory, "values.f64le"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
