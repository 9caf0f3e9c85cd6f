#pragma once
// Closed-form vortex-ring formulas and the golden loop-mass closure of a thin vortex loop.

namespace orv {

// Lamb-Oseen vortex and a Hill-type spherical vortex, each a single expression.
class VortexRing {
public:
    static double lamb_oseen_velocity(double gamma, double r, double nu, double t);
    static double lamb_oseen_vorticity(double gamma, double r, double nu, double t);
    static double hill_streamfunction(double A, double p, double q, double a);
    static double hill_vorticity(double A, double p, double q, double a);
    static double hill_circulation(double A, double a);
    static double hill_velocity(double A, double a);
};

// Energy and mass of a loop of radius R, and the ratio x = R / r_c at which that mass equals
// a target mass, in a medium whose density the regime selects.
class GoldenNLSClosure {
public:
    enum class DensityRegime : int { EFFECTIVE_FLUID = 0, CORE_DOMINATED = 1 };

    explicit GoldenNLSClosure(DensityRegime regime = DensityRegime::CORE_DOMINATED);

    void set_regime(DensityRegime regime);
    double get_active_density() const;
    double calculate_loop_energy(double R) const;
    double calculate_loop_mass(double R) const;
    double calculate_screened_mass(double bare_mass, int double_k) const;
    double infer_geometric_ratio(double target_mass, double tolerance, int max_iter) const;
    double infer_geometric_ratio_safe(double target_mass, double x0, double x_min, double x_max,
                                      double x_tol, double f_tol, int max_iter) const;
    double geometric_ratio_residual(double x, double target_mass) const;

    static double infer_effective_base(double ratio, int exponent_n);
    static double predicted_ratio_from_base(double base, int exponent_n);
    static double relative_error(double predicted, double observed);

    DensityRegime regime;

private:
    // Residual coefficient of the regime; outside CORE_DOMINATED it first writes `warning`.
    double residual_coefficient(const char* warning) const;
};

}  // namespace orv
