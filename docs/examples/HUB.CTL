# VEL/HUB.CTL: the member systems of an Ironvale hub.
# SYSTEM <tag> <secret> <most callers at once> [<minutes a visit>]
#   tag: 1 to 4 letters and digits; secret: no blanks, up to 64 characters
SYSTEM ABC  change-me-abc  8  60
SYSTEM XYZ  change-me-xyz  4  45
# Seconds a connection has to say who it is (rlogin handshake, or Login and Password).
HANDSHAKE 10
