#ifndef RUVG_QUADRATURE_H
#define RUVG_QUADRATURE_H

#include <functional>

// Integrals of smooth functions of one variable over a finite range.

// The trapezoid rule on [a, b] from k panels, the step halved (the new
// midpoints added to the sum) until two successive results agree to a
// relative tol, at most `rounds` times; the finer result is returned.
double trapezoid_halving(const std::function<double(double)>& f, double a, double b, int k,
                         double tol, int rounds);

// Adaptive Gauss-Kronrod (7, 15) on [a, b] from `panels` equal panels: the
// panel with the largest error estimate is halved until the estimates sum to
// at most tol times the integral, at most 400 times.
double gk_adaptive(const std::function<double(double)>& f, double a, double b, int panels,
                   double tol);

// A panel count for a range of `width` in steps of `step`: ceil(width / step)
// counted in floating point and kept within [lo, hi] before it is converted,
// so that a quotient beyond the range of int (or NaN) gives a bound.
int panel_count(double width, double step, int lo, int hi);

#endif
