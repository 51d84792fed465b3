! A dense linear solve in binary128: Gaussian elimination with partial pivoting on a reproducible
! pseudo-random system of order n (first argument, 160 if none), one step of iterative refinement,
! and the solution's checks printed in full. Its output must not depend on which library serves
! the binary128 arithmetic.
program solve
  implicit none
  integer, parameter :: qp = 16
  integer :: n, i, j, k, p
  integer(8) :: seed
  character(len=16) :: arg
  real(qp), allocatable :: a(:, :), lu(:, :), b(:), x(:), r(:), row(:)
  real(qp) :: m, t

  n = 160
  if (command_argument_count() > 0) then
    call get_command_argument(1, arg)
    read (arg, *) n
  end if
  allocate (a(n, n), lu(n, n), b(n), x(n), r(n), row(n))

  seed = 12345
  do j = 1, n
    do i = 1, n
      a(i, j) = next() - 0.5_qp
    end do
    a(j, j) = a(j, j) + 2
  end do
  do i = 1, n
    b(i) = next()
  end do

  lu = a
  x = b
  call eliminate(lu, x)
  ! Refinement: the residual of the first solution, solved against the same matrix again.
  r = b - matmul(a, x)
  lu = a
  call eliminate(lu, r)
  x = x + r

  r = b - matmul(a, x)
  print '(a, i0)', 'order ', n
  print '(a, es45.35e4)', 'x(1)     ', x(1)
  print '(a, es45.35e4)', 'x(n)     ', x(n)
  print '(a, es45.35e4)', 'sum x    ', sum(x)
  print '(a, es45.35e4)', 'max |r|  ', maxval(abs(r))
  print '(a, es45.35e4)', 'min x*x  ', minval(x * x)

contains

  ! The next value of a 64-bit linear congruential sequence, in [0, 1).
  real(qp) function next()
    seed = seed * 6364136223846793005_8 + 1442695040888963407_8
    next = real(ishft(seed, -11), qp) / 2.0_qp**53
  end function

  ! Solves lu x = v in place: lu becomes its factors, v the solution.
  subroutine eliminate(lu, v)
    real(qp), intent(inout) :: lu(:, :), v(:)
    do k = 1, n - 1
      p = k - 1 + maxloc(abs(lu(k:n, k)), 1)
      if (p /= k) then
        row = lu(k, :)
        lu(k, :) = lu(p, :)
        lu(p, :) = row
        t = v(k)
        v(k) = v(p)
        v(p) = t
      end if
      do i = k + 1, n
        m = lu(i, k) / lu(k, k)
        lu(i, k + 1:n) = lu(i, k + 1:n) - m * lu(k, k + 1:n)
        v(i) = v(i) - m * v(k)
      end do
    end do
    do i = n, 1, -1
      v(i) = (v(i) - dot_product(lu(i, i + 1:n), v(i + 1:n))) / lu(i, i)
    end do
  end subroutine
end program
