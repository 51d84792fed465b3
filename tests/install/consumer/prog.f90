! A Fortran program of a package user: the library's MATMUL against the intrinsic one.
program prog
  use iso_c_binding
  implicit none
  interface
    subroutine oru_matmul(a, b, c, m, k, n, lda, ldb, ldc) bind(c, name='_MATMUL_r8_n_n')
      import :: c_double, c_int64_t
      real(c_double) :: a(*), b(*), c(*)
      integer(c_int64_t), value :: m, k, n, lda, ldb, ldc
    end subroutine
  end interface
  real(c_double) :: a(3, 2), b(2, 4), c(3, 4)
  call random_number(a)
  call random_number(b)
  call oru_matmul(a, b, c, 3_c_int64_t, 2_c_int64_t, 4_c_int64_t, 3_c_int64_t, 2_c_int64_t, 3_c_int64_t)
  if (maxval(abs(c - matmul(a, b))) > 1d-12) stop 1
  print '(a)', 'fortran ok'
end program
