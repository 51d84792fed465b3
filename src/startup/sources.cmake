oru_sources(oru_msg_support.cpp proc_init_utils.cpp feature_proc_init.cpp bad_proc.cpp bad_proc_os.cpp
            proc_init_codes.cpp)
# The legacy processor level and the hybrid core type belong to processor identification but
# share nothing with the feature vector; they are built from here.
oru_sources(../cpu/cpu_indicator.cpp ../cpu/fast_cpu_core_type.cpp)
