#pragma once
// How far along the tool path the blend into a process or circular move
// reaches, for the moves that carry an external axis group along: the axes
// blend from the previous move's motion into this one's over that distance
// and follow the path for the rest of it. All lengths are path lengths in
// metres, as the position paths report them.

namespace trajectory {
class MovecTrajectory;
}

namespace builtin::axis_group {

// The process move, from its path pieces: the entry blend (the first
// composite piece: lead-in, arc, lead-out), the line from the end of that
// blend to the target (the second line piece), the line of a move without
// a blend piece (the first line piece) and the move's entry distance.
//   - an entry blend of positive length: that length, halved when the line
//     after it is at most 1e-12 long (the blend covers the whole move);
//   - else a positive first line: twice the entry distance;
//   - else the path is in a state the move never builds:
//     unknownRuntimeErrorException "movep_with_axis_group: this is an
//     unexpected state.".
double movepArmBlendDistance(double entryBlendLength, double lineAfterBlendLength, double firstLineLength,
                             double entryDistance);

// The circular move, with c the length of the first composite piece (the
// entry part of the path), d the length of the straight path when the
// circle degenerates to a line (else 0), e the length of the first arc and
// the move's entry distance:
//   1. c - 1e-5 < d + e < c + 1e-5 (the entry part is the line and the first
//      arc): the larger of twice the entry distance and e;
//   2. else c > 0: c;
//   3. else e > 0: 0;
//   4. else d > 0: twice the entry distance;
//   5. else unknownRuntimeErrorException "movec_with_axis_group: this is an
//      unexpected state." (lengths that are not numbers end here).
double movecArmBlendDistance(double c, double d, double e, double entryDistance);
// The same from a planned circular trajectory's pieces.
double movecArmBlendDistance(const trajectory::MovecTrajectory& trajectory, double entryDistance);

}  // namespace builtin::axis_group
