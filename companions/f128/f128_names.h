/* The binary128 routine names liboru-f128.so serves, with the calling convention compiled code
 * uses for them (values in xmm registers). For programs and tests that call or look them up by
 * name; usable from C and C++. */
#ifndef ORU_F128_NAMES_H
#define ORU_F128_NAMES_H

#ifdef __cplusplus
extern "C" {
#endif
__float128 __addtf3(__float128, __float128);
__float128 __subtf3(__float128, __float128);
__float128 __multf3(__float128, __float128);
__float128 __divtf3(__float128, __float128);
__float128 __negtf2(__float128);
long __eqtf2(__float128, __float128);
long __netf2(__float128, __float128);
long __lttf2(__float128, __float128);
long __letf2(__float128, __float128);
long __gttf2(__float128, __float128);
long __getf2(__float128, __float128);
long __unordtf2(__float128, __float128);
__float128 __extendsftf2(float);
__float128 __extenddftf2(double);
__float128 __extendxftf2(long double);
float __trunctfsf2(__float128);
double __trunctfdf2(__float128);
long double __trunctfxf2(__float128);
int __fixtfsi(__float128);
long __fixtfdi(__float128);
__int128 __fixtfti(__float128);
unsigned __fixunstfsi(__float128);
unsigned long __fixunstfdi(__float128);
unsigned __int128 __fixunstfti(__float128);
__float128 __floatsitf(int);
__float128 __floatditf(long);
__float128 __floattitf(__int128);
__float128 __floatunsitf(unsigned);
__float128 __floatunditf(unsigned long);
__float128 __floatuntitf(unsigned __int128);
#ifdef __cplusplus
}
#endif

#endif
