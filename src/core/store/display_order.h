#pragma once

// The order in which categories, bookmarks and favourites are shown, as SQL.
// Positions are the stored sort (or slot); two things can share one when two
// computers each put one there before they synchronised. Such ties go by what
// every computer knows of them alike, their synchronised ids, never by the
// local row ids, so that equal stores show equally. A local write never
// leaves a tie: a new thing takes the place after the largest, and the store's
// own renumberings go by this same order.
// `p` is the table's alias with its dot, or "" for none.
#define LK_THING_ORDER(p) p "sort, " p "uid, " p "id"
#define LK_FAVORITE_ORDER(p) p "slot, " p "uid, " p "id"
