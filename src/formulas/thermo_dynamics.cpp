/*
 * Stateless closed-form thermodynamic relations, each a single expression with no input checks.
 */
#include "formulas/thermo_dynamics.hpp"

#include <cmath>

namespace orv {

// The result is T * (p0/p)^(R/cp); for example p0 = 2p with R/cp = 0.5 gives T * sqrt(2).
double ThermoDynamics::potential_temperature(double T, double p0, double p, double R, double cp) {
    const double k = R / cp;
    const double q = p0 / p;
    return std::pow(q, k) * T;
}

double ThermoDynamics::entropy_from_theta(double cp, double theta, double dtheta) {
    return (cp * dtheta) / theta;
}

double ThermoDynamics::entropy_from_pv(double N, double R, double p, double V, double gamma) {
    const double lp = std::log(p);
    const double lv = std::log(V);
    const double f = (N * R) / (gamma - 1.0);
    // ln V + ln p is ln(pV), so p and V must be positive for a finite result.
    return f * (lv + lp);
}

double ThermoDynamics::enthalpy(double internal_energy, double p, double V) {
    return internal_energy + p * V;
}

}  // namespace orv
