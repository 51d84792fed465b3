oru_sources(oru_msg_support.cpp proc_init_utils.cpp feature_proc_init.cpp bad_proc.cpp bad_proc_os.cpp
            proc_init_codes.cpp liboru_init.cpp)
