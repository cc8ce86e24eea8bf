"""Shared parts of korvanta-cli's black-box tests: building images (images),
the program run (program), an independent reference of what it reports
(reference, hints) and of how it shows names (names). The reference is
written from the format's rules as stated; it neither imports nor reads the
product's code.
"""
