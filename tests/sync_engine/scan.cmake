# Tests of the sync engine's scan unit.
