# The changelog a Debian package carries: one entry for this version. The date is SOURCE_DATE_EPOCH's when
# set (scripts/package.sh sets the last commit's), so the same tree gives the same package.
#   cmake -DVERSION=X.Y.Z -DMAINTAINER="Name <address>" -DOUT=changelog -P make_changelog.cmake
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${OUT}
     "ravelink (${VERSION}) unstable; urgency=medium\n"
     "\n"
     "  * Version ${VERSION}; the project's history holds the changes.\n"
     "\n"
     " -- ${MAINTAINER}  ${date}\n")
