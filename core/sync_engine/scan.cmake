# Sources of the sync engine's scan unit (kept in a fragment of its own).
