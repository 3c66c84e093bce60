# Writes a domain archive ("domain.tar" as the export makes it, without
# secrets) of many extensions: numbers FIRST, FIRST+1, ... each with its
# name, a few settings and its mailbox's, then the domain's trunk and a
# dial plan the accounts name, as the export lists them after the accounts. 80,000 accounts come to about
# 15 MB, within the 16 MiB a request may carry.
#
# Usage: python3 domain_archive_maker.py ACCOUNTS FIRST OUTPUT
import io
import sys
import tarfile

accounts, first, output = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
parts = ['<?xml version="1.0"?>\r\n<domain><domains><country_code>1</country_code></domains>']
for i in range(accounts):
    n = first + i
    parts.append(
        "<users><type>extensions</type><display_name>T%d</display_name><dial_plan>Office</dial_plan>"
        "<primary>%d</primary><pd>%d</pd><body><mb_type>email</mb_type></body></users>" % (n, n, n)
    )
parts.append("<trunks><name>Carrier</name><type>gateway</type><reg_registrar>127.0.0.1:5090</reg_registrar>"
             "<dis>true</dis></trunks>")
parts.append("<dial_plan><name>Office</name><dial_plan_entry><preference>10</preference><pattern>9*</pattern>"
             "<trunk>-</trunk></dial_plan_entry></dial_plan></domain>")
description = "".join(parts).encode()
with tarfile.open(output, "w", format=tarfile.USTAR_FORMAT) as archive:
    member = tarfile.TarInfo("domain.xml")
    member.size = len(description)
    archive.addfile(member, io.BytesIO(description))
