! The peer of the MATMUL benchmarks: gfortran's intrinsic, as a Fortran program would call it.
! Built twice with different options; PREFIX names each build's entry points (prefix // "r4",
! "r8", "c4", "c8"), which take the case (0 n_n, 1 t_n, 2 n_t, 3 t_t), a, b, c and m, k, n, with
! contiguous operands.
#define PEER_BODY(ELEM) \
    integer(c_int), value :: cs; \
    integer(c_int64_t), value :: m, k, n; \
    ELEM :: a(*), b(*), c(*); \
    select case (cs); \
    case (0); call nn(a, b, c); \
    case (1); call tn(a, b, c); \
    case (2); call nt(a, b, c); \
    case default; call tt(a, b, c); \
    end select; \
  contains; \
    subroutine nn(x, y, z); \
      ELEM :: x(m, k), y(k, n), z(m, n); \
      z = matmul(x, y); \
    end subroutine; \
    subroutine tn(x, y, z); \
      ELEM :: x(k, m), y(k, n), z(m, n); \
      z = matmul(transpose(x), y); \
    end subroutine; \
    subroutine nt(x, y, z); \
      ELEM :: x(m, k), y(n, k), z(m, n); \
      z = matmul(x, transpose(y)); \
    end subroutine; \
    subroutine tt(x, y, z); \
      ELEM :: x(k, m), y(n, k), z(m, n); \
      z = matmul(transpose(x), transpose(y)); \
    end subroutine

module oru_matmul_peer
  use iso_c_binding
  implicit none
contains
  subroutine peer_r8(cs, a, b, c, m, k, n) bind(C, name=PREFIX // "r8")
    PEER_BODY(real(c_double))
  end subroutine
  subroutine peer_r4(cs, a, b, c, m, k, n) bind(C, name=PREFIX // "r4")
    PEER_BODY(real(c_float))
  end subroutine
  subroutine peer_c8(cs, a, b, c, m, k, n) bind(C, name=PREFIX // "c8")
    PEER_BODY(complex(c_double_complex))
  end subroutine
  subroutine peer_c4(cs, a, b, c, m, k, n) bind(C, name=PREFIX // "c4")
    PEER_BODY(complex(c_float_complex))
  end subroutine
end module
