oru_sources(cpu_feature_disp.cpp liboru_libc_impl.cpp cpu_features_init.S dispatchers.S)
# The legacy processor level and the hybrid core type share nothing with the feature vector.
oru_sources(cpu_indicator.cpp fast_cpu_core_type.cpp)
# The initialiser must not call into the C library (it may run from a dispatcher at any time).
oru_string_unit(FILES cpu_feature_disp.cpp liboru_libc_impl.cpp)
