/*
 * Integrates a function over a finite range by two routes and turns a range width into a bounded
 * panel count. The trapezoid route refines the whole range at once and reuses its earlier
 * evaluations; the Gauss-Kronrod route keeps a list of panels, each with its own value and error
 * estimate, and splits only the worst one. Both compare their error with the signed integral, so
 * the stop tests are meant for positive results. When the round limit is reached the latest value
 * is returned without a signal.
 */
#include "quadrature.h"

#include <cmath>
#include <cstddef>
#include <vector>

// With f = x^2 on [0, 1] and k = 2, sum is 0.5 (0 + 1) + 0.25 = 0.75 and t = 0.375; the midpoints
// add 0.0625 + 0.5625, so the next result is 1.375 * 0.25 = 0.34375.
double trapezoid_halving(const std::function<double(double)>& f, double a, double b, int k,
                         double tol, int rounds) {
    double step = (b - a) / k;
    double sum = 0.5 * (f(a) + f(b));
    for (int i = 1; i < k; ++i) sum += f(a + i * step);
    double t = sum * step;
    for (int round = 0; round < rounds; ++round) {
        double mid = 0.0;
        for (int i = 0; i < k; ++i) mid += f(a + (i + 0.5) * step);
        sum += mid;
        k *= 2;
        // The midpoints above need the old step; from here sum covers all nodes of the halved
        // grid.
        step *= 0.5;
        const double finer = sum * step;
        const bool agree = std::fabs(finer - t) <= tol * finer;
        t = finer;
        if (agree) break;
    }
    return t;
}

namespace {

// Gauss-Kronrod 7-15 nodes and weights on [-1, 1] (the Gauss nodes are the
// odd-numbered Kronrod nodes and the centre).
const double GK_X[8] = {0.991455371120812639206854697526329, 0.949107912342758524526189684047851,
                        0.864864423359769072789712788640926, 0.741531185599394439863864773280788,
                        0.586087235467691130294144845693013, 0.405845151377397166906606412076961,
                        0.207784955007898467600689403773245, 0.0};
const double GK_WK[8] = {0.022935322010529224963732008058970, 0.063092092629978553290700663189204,
                         0.104790010322250183839876322541518, 0.140653259715525918745189590510238,
                         0.169004726639267902826583426598550, 0.190350578064785409913256402421014,
                         0.204432940075298892414161999234649, 0.209482141084727828012999174891714};
const double GK_WG[4] = {0.129484966168869693270611432679082, 0.279705391489276667901467771423780,
                         0.381830050505118944950369775488975, 0.417959183673469387755102040816327};

struct Panel {
    double a, b, value, error;
};

Panel gk15(const std::function<double(double)>& f, double a, double b) {
    const double c = 0.5 * (a + b), r = 0.5 * (b - a);
    const double fc = f(c);
    double k = GK_WK[7] * fc, g = GK_WG[3] * fc;
    for (int i = 0; i < 7; ++i) {
        const double s = f(c - r * GK_X[i]) + f(c + r * GK_X[i]);
        k += GK_WK[i] * s;
        // The Gauss nodes are i = 1, 3, 5 with weights 0, 1, 2; the centre has already taken
        // weight 3.
        if (i % 2 == 1) g += GK_WG[i / 2] * s;
    }
    return {a, b, k * r, std::fabs((k - g) * r)};
}

}  // namespace

double gk_adaptive(const std::function<double(double)>& f, double a, double b, int panels,
                   double tol) {
    std::vector<Panel> work;
    const double step = (b - a) / panels;
    // The last panel ends at b itself, not at a rounded a + panels * step.
    for (int i = 0; i < panels; ++i)
        work.push_back(gk15(f, a + i * step, i + 1 == panels ? b : a + (i + 1) * step));
    for (int round = 0; round < 400; ++round) {
        double value = 0.0, error = 0.0;
        std::size_t worst = 0;
        for (std::size_t i = 0; i < work.size(); ++i) {
            value += work[i].value;
            error += work[i].error;
            if (work[i].error > work[worst].error) worst = i;
        }
        if (error <= tol * value) return value;
        // A copy, because its slot is overwritten by the left half before the right half is
        // computed. The panels go on covering [a, b] without overlap, one more per round.
        const Panel p = work[worst];
        const double mid = 0.5 * (p.a + p.b);
        work[worst] = gk15(f, p.a, mid);
        work.push_back(gk15(f, mid, p.b));
    }
    // The last split changed two values after the previous total, so the sum is taken again.
    double value = 0.0;
    for (const Panel& p : work) value += p.value;
    return value;
}

// For example, width 10 and step 0.3 within [8, 200] give ceil(33.3) = 34, while width 1 gives 4,
// raised to 8.
int panel_count(double width, double step, int lo, int hi) {
    const double k = std::ceil(width / step);
    if (!(k >= lo)) return lo;  // NaN included
    if (k >= hi) return hi;
    return static_cast<int>(k);
}
