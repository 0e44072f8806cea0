// The owner of the area libraries' precompiled header.
