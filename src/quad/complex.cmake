oru_sources(complex.cpp alternate_entries.S)
