"""The quench in plain NumPy on the full 2^L space: Kronecker-product operators, eigh for the
ground state and the evolution, partial traces by reshaping. Site i is bit i of a
configuration's index; a set bit is spin up; S = sigma / 2."""

import numpy as np

SZ = np.diag([-0.5, 0.5])
SX = np.array([[0, 0.5], [0.5, 0]])
SY = np.array([[0, 0.5j], [-0.5j, 0]])


def site_operator(L, site, op):
    """op on `site`, the identity elsewhere; kron's last factor is site 0 (the lowest bit)."""
    out = np.eye(1)
    for s in reversed(range(L)):
        out = np.kron(out, op if s == site else np.eye(2))
    return out


def hamiltonian(L, Jxy, Jz, hx):
    H = np.zeros((2**L, 2**L), dtype=complex)
    ops = {name: [site_operator(L, s, m) for s in range(L)]
           for name, m in (("x", SX), ("y", SY), ("z", SZ))}
    for b in range(L - 1):
        H += Jz * ops["z"][b] @ ops["z"][b + 1]
        H += Jxy * (ops["x"][b] @ ops["x"][b + 1] + ops["y"][b] @ ops["y"][b + 1])
    for s in range(L):
        H += hx * ops["x"][s]
    return H


def block_sites(L, n):
    left = (L - n) // 2
    return list(range(left, left + n))


def reduced(psi, L, sites):
    """The reduced density matrix of `sites`: axis k of the reshaped vector is site L - 1 - k."""
    tensor = psi.reshape([2] * L)
    keep = [L - 1 - s for s in sites]
    rest = [a for a in range(L) if a not in keep]
    m = tensor.transpose(keep + rest).reshape(2 ** len(sites), -1)
    return m @ m.conj().T


class Quench:
    """Ground state of `before` (asserted non-degenerate), evolved under `after`."""

    def __init__(self, L, before, after):
        self.L = L
        H0 = hamiltonian(L, *before)
        self.H1 = hamiltonian(L, *after)
        e0, v0 = np.linalg.eigh(H0)
        assert e0[1] - e0[0] > 1e-6, "the oracle needs a simple ground level"
        self.levels_before = e0[:5]
        self.psi0 = v0[:, 0]
        self.energies, self.vectors = np.linalg.eigh(self.H1)
        self.levels_after = self.energies[:5]
        self.energy = float(np.real(self.psi0.conj() @ self.H1 @ self.psi0))
        self.coefficients = self.vectors.conj().T @ self.psi0

    def state(self, T):
        return self.vectors @ (np.exp(-1j * self.energies * T) * self.coefficients)

    def quantities(self, times, blocks):
        L = self.L
        out = {k: [] for k in ("pe", "entropy", "renyi2", "echo", "sz", "sx")}
        sz = [np.real(np.diag(site_operator(L, s, SZ))) for s in range(L)]
        sx = [site_operator(L, s, SX) for s in range(L)]
        rho0 = [reduced(self.psi0, L, block_sites(L, n)) for n in blocks]
        for T in times:
            psi = self.state(T)
            pe, entropy, renyi2 = [], [], []
            for n, r0 in zip(blocks, rho0):
                rho = reduced(psi, L, block_sites(L, n))
                pe.append(0.5 - 0.25 * np.abs(np.linalg.eigvalsh(r0 - rho)).sum())
                p = np.clip(np.linalg.eigvalsh(rho), 0, None)
                entropy.append(-sum(x * np.log(x) for x in p if x > 1e-300))
                renyi2.append(-np.log(np.real(np.trace(rho @ rho))))
            out["pe"].append(pe)
            out["entropy"].append(entropy)
            out["renyi2"].append(renyi2)
            out["echo"].append(abs(self.psi0.conj() @ psi) ** 2)
            out["sz"].append([np.sum(np.abs(psi) ** 2 * d) for d in sz])
            out["sx"].append([np.real(psi.conj() @ op @ psi) for op in sx])
        # Rows per block (or site), columns per time, as the module's arrays.
        return {k: np.array(v).T for k, v in out.items()}
