oru_sources(oru_msg_support.cpp)
