# The fill family, compare, the time-probing block routines and the streaming store.
oru_sources(fastmemset.S fastmemset.cpp new_memset.cpp avx_rep_memset.cpp pwz_avx512_memset.cpp
            qor_avx512f_memset.cpp fastmemcmp.cpp vec_ops.cpp rt_nontemporal_store.S
            rt_nontemporal_store.cpp nontemporal_store_256.cpp nontemporal_store_512.cpp)
oru_string_unit(FILES fastmemset.cpp new_memset.cpp avx_rep_memset.cpp pwz_avx512_memset.cpp
                qor_avx512f_memset.cpp fastmemcmp.cpp vec_ops.cpp rt_nontemporal_store.cpp
                nontemporal_store_256.cpp nontemporal_store_512.cpp)
# The general-register path of the SSE2 fill must stay general-register code.
oru_isa(FILES new_memset.cpp FLAGS -fno-tree-vectorize)
oru_isa(FILES avx_rep_memset.cpp nontemporal_store_256.cpp LEVEL AVX2)
oru_isa(FILES pwz_avx512_memset.cpp qor_avx512f_memset.cpp nontemporal_store_512.cpp LEVEL AVX512)
