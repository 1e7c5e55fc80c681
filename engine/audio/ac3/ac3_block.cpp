// Side information of one AC-3 audio block (A/52 5.4.3): block switching,
// dither, dynamic range, coupling strategy and coordinates, rematrixing,
// exponent strategies and exponents, bit allocation parameters, SNR offsets,
// delta bit allocation and skipped bytes.
#include <cmath>

#include "engine/audio/ac3/ac3_decoder.h"

namespace {

// Reads one delta bit allocation: segments of offset, length and allocation.
void ReadDelta(Ac3BitReader& br, int* nseg, int* offst, int* len, int* ba)
{
    *nseg = Ac3ReadBits(br, 3);  // deltnseg: 3 bits
    for (int seg = 0; seg <= *nseg; seg++) {
        offst[seg] = Ac3ReadBits(br, 5);  // deltoffst: 5 bits
        len[seg] = Ac3ReadBits(br, 4);    // deltlen: 4 bits
        ba[seg] = Ac3ReadBits(br, 3);     // deltba: 3 bits
    }
}

// Exponent groups of a full-bandwidth channel after the absolute exponent.
int ChannelGroups(int expstr, int endmant)
{
    switch (expstr) {
    case 1:
        return (endmant - 1) / 3;  // D15
    case 2:
        return (endmant - 1 + 3) / 6;  // D25
    default:
        return (endmant - 1 + 9) / 12;  // D45
    }
}

}  // namespace

namespace {

// Groups of three differentials, each exponent written Repeat times.
template <int Repeat> int ExpandGroups(Ac3BitReader& br, int ngrps, int exp, uint8_t* out)
{
    for (int g = 0; g < ngrps; g++) {
        int gexp = Ac3ReadBits(br, 7);  // grpexp: 7 bits
        if (gexp > 124)
            return -1;
        int e1 = exp + gexp / 25 - 2;
        int e2 = e1 + (gexp % 25) / 5 - 2;
        int e3 = e2 + gexp % 5 - 2;
        if (e1 < 0 || e1 > 24 || e2 < 0 || e2 > 24 || e3 < 0 || e3 > 24)
            return -1;
        for (int r = 0; r < Repeat; r++) {
            out[r] = static_cast<uint8_t>(e1);
            out[Repeat + r] = static_cast<uint8_t>(e2);
            out[2 * Repeat + r] = static_cast<uint8_t>(e3);
        }
        out += 3 * Repeat;
        exp = e3;
    }
    return 0;
}

}  // namespace

// Expands ngrps groups of three differentials, starting from the exponent
// prev, into out[0..] for the strategy D15, D25 or D45 (each exponent taken
// for 1, 2 or 4 bins); 0, or -1 for a group value above 124 or an exponent
// outside 0..24.
int Ac3ExpandExponents(Ac3BitReader& br, int expstr, int ngrps, int prev, uint8_t* out)
{
    switch (expstr) {
    case 1:
        return ExpandGroups<1>(br, ngrps, prev, out);
    case 2:
        return ExpandGroups<2>(br, ngrps, prev, out);
    default:
        return ExpandGroups<4>(br, ngrps, prev, out);
    }
}

int Ac3ReadAudioBlock(Ac3DecoderState& s, int block)
{
    Ac3BitReader& br = s.bits;
    Ac3AudioBlock& a = s.blk;
    const int acmod = s.bsi.acmod;
    const int nfchans = s.bsi.nfchans;
    const int lfeon = s.bsi.lfeon;

    for (int ch = 0; ch < nfchans; ch++)
        a.blksw[ch] = Ac3ReadBits(br, 1);  // blksw: 1 bit each
    for (int ch = 0; ch < nfchans; ch++)
        a.dithflag[ch] = Ac3ReadBits(br, 1);  // dithflag: 1 bit each
    if (Ac3ReadBits(br, 1))
        a.dynrng = Ac3ReadBits(br, 8);  // dynrnge, dynrng
    if (acmod == 0 && Ac3ReadBits(br, 1))
        a.dynrng2 = Ac3ReadBits(br, 8);  // dynrng2e, dynrng2

    // Coupling strategy.
    int cplstre = Ac3ReadBits(br, 1);  // cplstre: 1 bit
    if (block == 0 && !cplstre)
        return -1;  // the first block must set the strategy
    if (cplstre) {
        a.cplinu = Ac3ReadBits(br, 1);  // cplinu: 1 bit
        if (a.cplinu) {
            if (acmod < 2)
                return -1;  // coupling needs two channels
            for (int ch = 0; ch < nfchans; ch++)
                a.chincpl[ch] = Ac3ReadBits(br, 1);             // chincpl
            a.phsflginu = acmod == 2 ? Ac3ReadBits(br, 1) : 0;  // phsflginu
            int cplbegf = Ac3ReadBits(br, 4);                   // cplbegf: 4 bits
            int cplendf = Ac3ReadBits(br, 4);                   // cplendf: 4 bits
            if (3 + cplendf - cplbegf < 1)
                return -1;
            a.cplbegf = cplbegf;
            a.cplendf = cplendf;
            a.ncplsubnd = 3 + cplendf - cplbegf;
            a.ncplbnd = 0;
            a.cplbndstrc[0] = 0;
            for (int bnd = 1; bnd < a.ncplsubnd; bnd++)
                a.cplbndstrc[bnd] = Ac3ReadBits(br, 1);  // cplbndstrc
            for (int sub = 0; sub < a.ncplsubnd; sub++) {
                if (!a.cplbndstrc[sub])
                    a.ncplbnd++;
                a.cplbndend[a.ncplbnd - 1] = sub + 1;
            }
            a.cplstrtmant = a.cplbegf * 12 + 37;
            a.cplendmant = (a.cplendf + 3) * 12 + 37;
        } else {
            for (int ch = 0; ch < nfchans; ch++)
                a.chincpl[ch] = 0;
            a.phsflginu = 0;
        }
    }

    // Coupling coordinates and phase flags.
    if (a.cplinu) {
        int anyCoords = 0;
        for (int ch = 0; ch < nfchans; ch++) {
            if (!a.chincpl[ch])
                continue;
            a.cplcoe[ch] = Ac3ReadBits(br, 1);  // cplcoe: 1 bit
            if (!a.cplcoe[ch])
                continue;
            anyCoords = 1;
            a.mstrcplco[ch] = Ac3ReadBits(br, 2);  // mstrcplco: 2 bits
            for (int bnd = 0; bnd < a.ncplbnd; bnd++) {
                int cplcoexp = Ac3ReadBits(br, 4);   // cplcoexp: 4 bits
                int cplcomant = Ac3ReadBits(br, 4);  // cplcomant: 4 bits
                double mant = cplcoexp == 15 ? cplcomant / 16.0 : (cplcomant + 16) / 32.0;
                // The factor 8 of the decoupling is folded into the coordinate.
                a.cplco[ch][bnd] = 8.0 * std::ldexp(mant, -(cplcoexp + 3 * a.mstrcplco[ch]));
            }
        }
        if (acmod == 2 && a.phsflginu && anyCoords)
            for (int bnd = 0; bnd < a.ncplbnd; bnd++)
                a.phsflg[bnd] = Ac3ReadBits(br, 1);  // phsflg
    }

    // Rematrixing.
    if (acmod == 2) {
        a.rematstr = Ac3ReadBits(br, 1);  // rematstr: 1 bit
        if (a.rematstr) {
            int bands = (!a.cplinu || a.cplbegf > 2) ? 4 : (a.cplbegf > 0 ? 3 : 2);
            for (int bnd = 0; bnd < bands; bnd++)
                a.rematflg[bnd] = Ac3ReadBits(br, 1);  // rematflg
        }
    }

    // Exponent strategies.
    int cplexpstr = 0;
    if (a.cplinu) {
        cplexpstr = Ac3ReadBits(br, 2);  // cplexpstr: 2 bits
        if (block == 0 && cplexpstr == 0)
            return -1;
        a.cplexpstr = cplexpstr;
    }
    for (int ch = 0; ch < nfchans; ch++) {
        a.chexpstr[ch] = Ac3ReadBits(br, 2);  // chexpstr: 2 bits
        if (block == 0 && a.chexpstr[ch] == 0)
            return -1;
    }
    a.lfeexpstr = 0;
    if (lfeon) {
        a.lfeexpstr = Ac3ReadBits(br, 1);  // lfeexpstr: 1 bit
        if (block == 0 && a.lfeexpstr == 0)
            return -1;
    }
    for (int ch = 0; ch < nfchans; ch++) {
        if (a.chexpstr[ch] != 0 && !a.chincpl[ch]) {
            int chbwcod = Ac3ReadBits(br, 6);  // chbwcod: 6 bits
            if (chbwcod > 60)
                return -1;  // kept out of the state: later blocks reuse it
            a.chbwcod[ch] = chbwcod;
        }
        a.endmant[ch] = (a.cplinu && a.chincpl[ch]) ? a.cplstrtmant : (a.chbwcod[ch] + 12) * 3 + 37;
    }

    // Exponents.
    if (a.cplinu && cplexpstr != 0) {
        a.cplabsexp = Ac3ReadBits(br, 4);  // cplabsexp: 4 bits
        int ngrps = (a.cplendmant - a.cplstrtmant) / (3 << (cplexpstr - 1));
        // The absolute exponent is a reference only: the exponents start at the first coupled bin.
        if (Ac3ExpandExponents(br, cplexpstr, ngrps, a.cplabsexp << 1, s.exps[kAc3CplChannel] + a.cplstrtmant))
            return -1;
        a.bitAllocDirty[kAc3CplChannel] = 1;
    }
    for (int ch = 0; ch < nfchans; ch++) {
        if (a.chexpstr[ch] == 0)
            continue;
        int absexp = Ac3ReadBits(br, 4);  // exps[ch][0]: 4 bits
        s.exps[ch][0] = static_cast<uint8_t>(absexp);
        if (Ac3ExpandExponents(br, a.chexpstr[ch], ChannelGroups(a.chexpstr[ch], a.endmant[ch]), absexp,
                               s.exps[ch] + 1))
            return -1;
        a.gainrng[ch] = Ac3ReadBits(br, 2);  // gainrng: 2 bits
        a.bitAllocDirty[ch] = 1;
    }
    if (lfeon && a.lfeexpstr) {
        int absexp = Ac3ReadBits(br, 4);  // lfeexps[0]: 4 bits
        s.exps[kAc3LfeChannel][0] = static_cast<uint8_t>(absexp);
        if (Ac3ExpandExponents(br, 1, 2, absexp, s.exps[kAc3LfeChannel] + 1))
            return -1;
        a.bitAllocDirty[kAc3LfeChannel] = 1;
    }

    // Bit allocation parameters.
    int dirtyAll = 0;
    int baie = Ac3ReadBits(br, 1);  // baie: 1 bit
    if (block == 0 && !baie)
        return -1;
    if (baie) {
        a.sdcycod = Ac3ReadBits(br, 2);   // sdcycod: 2 bits
        a.fdcycod = Ac3ReadBits(br, 2);   // fdcycod: 2 bits
        a.sgaincod = Ac3ReadBits(br, 2);  // sgaincod: 2 bits
        a.dbpbcod = Ac3ReadBits(br, 2);   // dbpbcod: 2 bits
        a.floorcod = Ac3ReadBits(br, 3);  // floorcod: 3 bits
        dirtyAll = 1;
    }
    int snroffste = Ac3ReadBits(br, 1);  // snroffste: 1 bit
    if (block == 0 && !snroffste)
        return -1;
    if (snroffste) {
        a.csnroffst = Ac3ReadBits(br, 6);  // csnroffst: 6 bits
        if (a.cplinu) {
            a.cplfsnroffst = Ac3ReadBits(br, 4);  // cplfsnroffst: 4 bits
            a.cplfgaincod = Ac3ReadBits(br, 3);   // cplfgaincod: 3 bits
        }
        for (int ch = 0; ch < nfchans; ch++) {
            a.fsnroffst[ch] = Ac3ReadBits(br, 4);  // fsnroffst: 4 bits
            a.fgaincod[ch] = Ac3ReadBits(br, 3);   // fgaincod: 3 bits
        }
        if (lfeon) {
            a.lfefsnroffst = Ac3ReadBits(br, 4);  // lfefsnroffst: 4 bits
            a.lfefgaincod = Ac3ReadBits(br, 3);   // lfefgaincod: 3 bits
        }
        dirtyAll = 1;
    }
    if (a.cplinu && Ac3ReadBits(br, 1)) {  // cplleake: 1 bit
        a.cplfleak = Ac3ReadBits(br, 3);   // cplfleak: 3 bits
        a.cplsleak = Ac3ReadBits(br, 3);   // cplsleak: 3 bits
        a.bitAllocDirty[kAc3CplChannel] = 1;
    }

    // Delta bit allocation. The stored mode is the one in force: 1 apply, 2 none;
    // a received 0 keeps the previous one.
    if (Ac3ReadBits(br, 1)) {  // deltbaie: 1 bit
        int cplmode = 0;
        int chmode[5] = {0, 0, 0, 0, 0};
        if (a.cplinu) {
            cplmode = Ac3ReadBits(br, 2);  // cpldeltbae: 2 bits
            if (cplmode == 3)
                return -1;
        }
        for (int ch = 0; ch < nfchans; ch++) {
            chmode[ch] = Ac3ReadBits(br, 2);  // deltbae: 2 bits
            if (chmode[ch] == 3)
                return -1;
        }
        if (cplmode != 0)
            a.cpldeltbae = cplmode;
        if (cplmode == 1)
            ReadDelta(br, &a.cpldeltnseg, a.cpldeltoffst, a.cpldeltlen, a.cpldeltba);
        for (int ch = 0; ch < nfchans; ch++) {
            if (chmode[ch] != 0)
                a.deltbae[ch] = chmode[ch];
            if (chmode[ch] == 1)
                ReadDelta(br, &a.deltnseg[ch], a.deltoffst[ch], a.deltlen[ch], a.deltba[ch]);
        }
        dirtyAll = 1;
    } else if (block == 0) {
        a.cpldeltbae = 2;
        for (int ch = 0; ch < nfchans; ch++)
            a.deltbae[ch] = 2;
    }
    if (dirtyAll)
        for (int i = 0; i < 7; i++)
            a.bitAllocDirty[i] = 1;

    // Skipped bytes.
    if (Ac3ReadBits(br, 1)) {            // skiple: 1 bit
        int skipl = Ac3ReadBits(br, 9);  // skipl: 9 bits
        for (int i = 0; i < skipl; i++)
            Ac3ReadBits(br, 8);  // skipfld: skipl bytes
    }
    return Ac3BitsOverrun(br) ? -1 : 0;
}
