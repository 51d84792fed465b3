oru_sources(rtc_checks.cpp rtc_check_stack_vars.S stacksecurity.cpp cpcheck.cpp rtdd_indep.cpp)
