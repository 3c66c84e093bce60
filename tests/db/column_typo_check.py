#!/usr/bin/env python3
"""A column named in code is checked by the compiler: the fixture compiles with
a column of its table and fails with a misspelt one, naming it."""
import subprocess
import sys

compiler, source_root = sys.argv[1], sys.argv[2]
fixture = source_root + '/tests/db/column_fixture/column_use.cpp'


def compile_with(column):
    return subprocess.run([compiler, '-std=c++20', '-fsyntax-only', '-I', source_root, '-DCOLUMN=' + column,
                           fixture], capture_output=True, text=True)


good = compile_with('domain')
if good.returncode != 0:
    sys.exit('a real column does not compile:\n' + good.stderr)
for typo in ('domian', 'password'):  # misspelt, and a column of another table
    bad = compile_with(typo)
    if bad.returncode == 0:
        sys.exit('column %s of no such users column compiled' % typo)
    if typo not in bad.stderr:
        sys.exit('the compiler did not name %s:\n%s' % (typo, bad.stderr))
print('a misspelt column fails the build')
