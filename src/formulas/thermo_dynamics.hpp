/*
 * Declares four static, stateless relations on ThermoDynamics, called without creating an object;
 * the units are whatever the caller supplies.
 */
#pragma once
// Potential temperature, entropy and enthalpy.

namespace orv {

class ThermoDynamics {
public:
    static double potential_temperature(double T, double p0, double p, double R, double cp);
    static double entropy_from_theta(double cp, double theta, double dtheta);
    static double entropy_from_pv(double N, double R, double p, double V, double gamma);
    static double enthalpy(double internal_energy, double p, double V);
};

}  // namespace orv
