/* string.find, string.match, string.gmatch and string.gsub for scripts.
 *
 * The stock functions match Lua patterns by backtracking inside one C call,
 * where the stop hook never runs: a pattern like ("a*"):rep(30) .. "c" on
 * 31 characters backtracks for hours, and the session could then not be
 * stopped. This matcher gives the stock functions' results for every
 * pattern (Lua 5.3's syntax, errors and limits) and checks the session's
 * stop request as it goes, so a stop ends these calls as it ends any Lua
 * loop. */
#include "tesk_script_internal.h"

#include <ctype.h>
#include <lauxlib.h>
#include <string.h>

/* A pattern that opens a 33rd capture raises an error in start_capture, so the capture array is
   never written past its end. */
#define MAX_CAPTURES 32 /* LUA_MAXCAPTURES */
#define MAX_DEPTH 200 /* nesting of the matcher's recursion, as the stock one */
/* Both markers are negative, so a capture's len field can hold either one or a real length without
   confusion. */
#define CAP_UNFINISHED (-1)
#define CAP_POSITION (-2)
#define ESC '%'
#define SPECIALS "^$*+?.([%-"
/* Steps between two looks at the stop request. */
#define STOP_CHECK_STEPS 4096u

/* The pointers lead into Lua strings that the matcher does not own, so the caller keeps subject
   and pattern on the stack or in upvalues while it is in use. Entries of capture below level are
   in use; an entry's len is a length or one of the CAP_ markers. */
typedef struct Matcher {
    const char* src_init;
    const char* src_end;
    const char* p_end;
    lua_State* L;
    int depth_left;
    unsigned steps;
    int level;
    struct {
        const char* init;
        ptrdiff_t len;
    } capture[MAX_CAPTURES];
} Matcher;

static const char* do_match(Matcher* ms, const char* s, const char* p);

static void prepare(Matcher* ms, lua_State* L, const char* s, size_t ls, const char* p, size_t lp)
{
    /* Leaves level and depth_left unset: restart must run before each do_match. The step count is
       cleared here and not in restart, so that many short attempts at successive positions still
       add up to a look at the stop request. */
    ms->L = L;
    ms->src_init = s;
    ms->src_end = s + ls;
    ms->p_end = p + lp;
    ms->steps = 0;
}

static void restart(Matcher* ms)
{
    /* A successful match leaves its captures in place for the caller to push, so they are dropped
       here before the next attempt. */
    ms->level = 0;
    ms->depth_left = MAX_DEPTH;
}

/* Every step of the matcher passes here: the stop request ends it. */
static void step(Matcher* ms)
{
    /* The check falls on steps 4096, 8192 and so on. When the unsigned counter wraps to 0 the
       rhythm holds, since 4096 divides its range. */
    if (++ms->steps % STOP_CHECK_STEPS == 0) {
        TESK__script_check_stop(ms->L);
    }
}

static int check_capture(Matcher* ms, int l)
{
    /* Turns the digit into an index from 0: '1' gives 0, while '0' gives -1 and is refused. A
       capture that is still open is refused too, as in "(%1)". */
    l -= '1';
    if (l < 0 || l >= ms->level || ms->capture[l].len == CAP_UNFINISHED) {
        return luaL_error(ms->L, "invalid capture index %%%d", l + 1);
    }
    return l;
}

static int capture_to_close(Matcher* ms)
{
    /* Searches from the newest capture down, so a ')' closes the innermost open one: in "((a)b)"
       the first ')' ends capture 1 and the second ends capture 0. */
    for (int level = ms->level - 1; level >= 0; level--) {
        if (ms->capture[level].len == CAP_UNFINISHED) {
            return level;
        }
    }
    return luaL_error(ms->L, "invalid pattern capture");
}

/* The end of the single-character class at p. */
static const char* class_end(Matcher* ms, const char* p)
{
    /* The caller ensures that p is before the pattern's end. The result points at the possible
       suffix character, or at the pattern's end, where the '\0' reads as no suffix. */
    char c = *p++;
    if (c == ESC) {
        if (p == ms->p_end) {
            luaL_error(ms->L, "malformed pattern (ends with '%%')");
        }
        return p + 1;
    }
    if (c == '[') {
        if (*p == '^') {
            p++;
        }
        /* The first character of a set is taken as it is, ']' included. */
        do {
            if (p == ms->p_end) {
                luaL_error(ms->L, "malformed pattern (missing ']')");
            }
            c = *p++;
            /* Skips the escaped character, so the ']' of "%]" does not close the set. */
            if (c == ESC && p < ms->p_end) {
                p++;
            }
        } while (*p != ']');
        return p + 1;
    }
    return p;
}

/* The classes of %x, as the C locale sees them. */
static bool class_matches(int c, int cl)
{
    /* The ctype functions are defined for unsigned char values, so callers cast both the subject's
       and the pattern's character before they come here. */
    bool res;
    switch (tolower(cl)) {
    case 'a':
        res = isalpha(c);
        break;
    case 'c':
        res = iscntrl(c);
        break;
    case 'd':
        res = isdigit(c);
        break;
    case 'g':
        res = isgraph(c);
        break;
    case 'l':
        res = islower(c);
        break;
    case 'p':
        res = ispunct(c);
        break;
    case 's':
        res = isspace(c);
        break;
    case 'u':
        res = isupper(c);
        break;
    case 'w':
        res = isalnum(c);
        break;
    case 'x':
        res = isxdigit(c);
        break;
    case 'z': /* the NUL character; deprecated, but Lua 5.3 still has it */
        res = c == 0;
        break;
    default:
        /* An escaped character that names no class stands for itself, as in "%.". This returns
           before the negation below, so an upper-case letter without a class also matches just
           itself. */
        return cl == c;
    }
    /* An upper-case class letter is the complement: '5' gives true for %d and false for %D. */
    return isupper(cl) ? !res : res;
}

/* c against the set [p, ec], p at its '[' and ec at its ']'. */
static bool set_matches(int c, const char* p, const char* ec)
{
    bool sig = true;
    if (*(p + 1) == '^') {
        sig = false;
        p++;
    }
    /* The step forward comes first, past '[' or '^'. An escaped class cannot start a range: in
       "[%a-z]" the '-' and the 'z' are tested as plain characters. */
    while (++p < ec) {
        if (*p == ESC) {
            p++;
            if (class_matches(c, (unsigned char)*p)) {
                return sig;
            }
        } else if (*(p + 1) == '-' && p + 2 < ec) {
            /* A range needs an end before the closing ']': in "[a-]" p + 2 is ec, so 'a' and '-'
               are plain characters. In "[a-z]" p now stands on 'z' and p - 2 on 'a'. */
            p += 2;
            if ((unsigned char)*(p - 2) <= c && c <= (unsigned char)*p) {
                return sig;
            }
        } else if ((unsigned char)*p == c) {
            return sig;
        }
    }
    return !sig;
}

static bool single_matches(Matcher* ms, const char* s, const char* p, const char* ep)
{
    /* Nothing matches at the subject's end, not even '.' or a negated set. This also ends the
       loops of max_expand and min_expand before they read past the string. */
    if (s >= ms->src_end) {
        return false;
    }
    int c = (unsigned char)*s;
    switch (*p) {
    case '.':
        return true;
    case ESC:
        return class_matches(c, (unsigned char)*(p + 1));
    case '[':
        return set_matches(c, p, ep - 1);
    default:
        return (unsigned char)*p == c;
    }
}

static const char* match_balance(Matcher* ms, const char* s, const char* p)
{
    /* p is at the first of the two characters after "%b", and both must lie within the pattern. */
    if (p >= ms->p_end - 1) {
        luaL_error(ms->L, "malformed pattern (missing arguments to '%%b')");
    }
    if (s >= ms->src_end || *s != *p) {
        return NULL;
    }
    char open = *p;
    char close = *(p + 1);
    int depth = 1;
    while (++s < ms->src_end) {
        step(ms);
        /* The closing character is tested first, so a pair of equal characters, as in "%b''", ends
           at the second one instead of nesting. For "%b()" on "(a(b)c)d" the depth goes 1, 2, 1, 0
           and the match ends before 'd'. */
        if (*s == close) {
            if (--depth == 0) {
                return s + 1;
            }
        } else if (*s == open) {
            depth++;
        }
    }
    return NULL;
}

static const char* max_expand(Matcher* ms, const char* s, const char* p, const char* ep)
{
    /* Signed, so that the second loop can end below 0. For "a*ab" on "aab" the run is 2 long; the
       rest "ab" fails after both, then matches after giving one 'a' back. */
    ptrdiff_t i = 0;
    while (single_matches(ms, s + i, p, ep)) {
        step(ms);
        i++;
    }
    /* Tries the longest run first, then ever shorter ones. */
    for (; i >= 0; i--) {
        const char* res = do_match(ms, s + i, ep + 1);
        if (res != NULL) {
            return res;
        }
    }
    return NULL;
}

static const char* min_expand(Matcher* ms, const char* s, const char* p, const char* ep)
{
    for (;;) {
        /* Tries the rest of the pattern before taking another character, which gives the shortest
           run. No step call is needed here, since do_match makes one in every round. */
        const char* res = do_match(ms, s, ep + 1);
        if (res != NULL) {
            return res;
        }
        if (!single_matches(ms, s, p, ep)) {
            return NULL;
        }
        s++;
    }
}

static const char* start_capture(Matcher* ms, const char* s, const char* p, ptrdiff_t what)
{
    if (ms->level >= MAX_CAPTURES) {
        luaL_error(ms->L, "too many captures");
    }
    /* The capture is recorded before the rest of the pattern is matched, because back references
       and the closing ')' look it up. If the rest fails, the level goes back so that the caller
       can try another way. */
    ms->capture[ms->level].init = s;
    ms->capture[ms->level].len = what;
    ms->level++;
    const char* res = do_match(ms, s, p);
    if (res == NULL) {
        ms->level--;
    }
    return res;
}

static const char* end_capture(Matcher* ms, const char* s, const char* p)
{
    int l = capture_to_close(ms);
    ms->capture[l].len = s - ms->capture[l].init;
    const char* res = do_match(ms, s, p);
    if (res == NULL) {
        /* Opens the capture again on failure: an outer max_expand or min_expand may reach this ')'
           again with another end, and capture_to_close must find it open. */
        ms->capture[l].len = CAP_UNFINISHED;
    }
    return res;
}

static const char* match_capture(Matcher* ms, const char* s, int l)
{
    l = check_capture(ms, l);
    /* For a position capture, len is -2, which becomes a huge size here; the length test then
       fails and the back reference does not match. */
    size_t len = (size_t)ms->capture[l].len;
    if ((size_t)(ms->src_end - s) >= len && memcmp(ms->capture[l].init, s, len) == 0) {
        return s + len;
    }
    return NULL;
}

/* Where the pattern at p matches the subject from s on ends, or NULL. The
 * pattern is a Lua string, so reading one past its end finds its '\0'
 * (as does reading at the subject's end), as Lua's own matcher relies on. */
static const char* do_match(Matcher* ms, const char* s, const char* p)
{
    /* Counts nested calls, not characters: 200 may be active at once and the next one raises the
       error. Plain characters are handled by the loop below without a further call. */
    if (ms->depth_left-- == 0) {
        luaL_error(ms->L, "pattern too complex");
    }
    for (;;) {
        step(ms);
        if (p == ms->p_end) {
            break;
        }
        const char* ep = NULL;
        switch (*p) {
        case '(':
            /* The called function matches the whole rest of the pattern, not just the capture, so
               its result is final and control goes to done. */
            s = *(p + 1) == ')' ? start_capture(ms, s, p + 2, CAP_POSITION)
                                : start_capture(ms, s, p + 1, CAP_UNFINISHED);
            goto done;
        case ')':
            s = end_capture(ms, s, p + 1);
            goto done;
        case '$':
            if (p + 1 == ms->p_end) {
                s = s == ms->src_end ? s : NULL;
                goto done;
            }
            break; /* a '$' elsewhere is a character */
        case ESC:
            switch (*(p + 1)) {
            case 'b':
                s = match_balance(ms, s, p + 2);
                if (s == NULL) {
                    goto done;
                }
                /* Passes "%b" and its two characters. */
                p += 4;
                continue;
            case 'f': {
                p += 2;
                if (*p != '[') {
                    luaL_error(ms->L, "missing '[' after '%%f' in pattern");
                }
                ep = class_end(ms, p);
                /* Both ends of the subject count as '\0'. So "%f[%w]" can match before a word at
                   the very start, and "%f[%W]" after one at the very end. */
                int previous = s == ms->src_init ? '\0' : (unsigned char)*(s - 1);
                int current = s < ms->src_end ? (unsigned char)*s : '\0';
                if (!set_matches(previous, p, ep - 1) && set_matches(current, p, ep - 1)) {
                    p = ep;
                    continue;
                }
                s = NULL;
                goto done;
            }
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                s = match_capture(ms, s, (unsigned char)*(p + 1));
                if (s == NULL) {
                    goto done;
                }
                p += 2;
                continue;
            default:
                break;
            }
            break;
        default:
            break;
        }
        /* A single-character class and its optional suffix. */
        ep = class_end(ms, p);
        if (!single_matches(ms, s, p, ep)) {
            /* The character does not match, but these suffixes allow zero repeats, so matching
               goes on behind the suffix at the same place in the subject. */
            if (*ep == '*' || *ep == '?' || *ep == '-') {
                p = ep + 1;
                continue;
            }
            s = NULL;
            goto done;
        }
        switch (*ep) {
        case '?': {
            /* Tries with the character taken, then without it. For "b?b" on "b" the first way
               leaves nothing for the last 'b', so the loop goes on with s unchanged. */
            const char* res = do_match(ms, s + 1, ep + 1);
            if (res != NULL) {
                s = res;
                goto done;
            }
            p = ep + 1;
            continue;
        }
        case '+':
            /* One repeat is already matched, so the remainder is treated as '*' from the next
               character. */
            s = max_expand(ms, s + 1, p, ep);
            goto done;
        case '*':
            s = max_expand(ms, s, p, ep);
            goto done;
        case '-':
            s = min_expand(ms, s, p, ep);
            goto done;
        default:
            s++;
            p = ep;
            continue;
        }
    }
done:
    /* Reached on success and on failure alike, so depth_left is back at its old value whenever the
       call returns. Errors skip this; restart sets the value anew. */
    ms->depth_left++;
    return s;
}

/* --- The library functions ----------------------------------------------- */

static void push_one_capture(Matcher* ms, int i, const char* s, const char* e)
{
    /* Without captures, index 0 stands for the whole match, so "%1" in a replacement string then
       works like "%0". Any other index past the last capture is an error. */
    if (i >= ms->level) {
        if (i != 0) {
            luaL_error(ms->L, "invalid capture index %%%d", i + 1);
        }
        lua_pushlstring(ms->L, s, (size_t)(e - s)); /* the whole match */
        return;
    }
    ptrdiff_t len = ms->capture[i].len;
    /* A pattern such as "(a" can match to its end with the capture still open; the error is raised
       here, when the value is wanted. */
    if (len == CAP_UNFINISHED) {
        luaL_error(ms->L, "unfinished capture");
    }
    if (len == CAP_POSITION) {
        lua_pushinteger(ms->L, (ms->capture[i].init - ms->src_init) + 1);
    } else {
        lua_pushlstring(ms->L, ms->capture[i].init, (size_t)len);
    }
}

/* With s NULL, only the captures (none when there are none). */
static int push_captures(Matcher* ms, const char* s, const char* e)
{
    int count = ms->level == 0 && s != NULL ? 1 : ms->level;
    /* A match can push up to 32 values, more than the free stack slots Lua grants a C function by
       default. */
    luaL_checkstack(ms->L, count, "too many captures");
    for (int i = 0; i < count; i++) {
        push_one_capture(ms, i, s, e);
    }
    return count;
}

static size_t relative_position(lua_Integer pos, size_t len)
{
    if (pos >= 0) {
        return (size_t)pos;
    }
    /* Negating in unsigned arithmetic avoids overflow for the smallest integer. With len 5, -1
       gives 5, -5 gives 1 and -6 gives 0, which find_or_match raises to 1. A positive position is
       not capped here. */
    if (0u - (size_t)pos > len) {
        return 0;
    }
    return len + (size_t)pos + 1;
}

static bool has_specials(const char* p, size_t lp)
{
    for (size_t i = 0; i < lp; i++) {
        /* strchr would find the terminator of SPECIALS for a '\0', so zero bytes are excluded
           first; the scan goes on behind them. */
        if (p[i] != '\0' && strchr(SPECIALS, p[i]) != NULL) {
            return true;
        }
    }
    return false;
}

static const char* find_plain(const char* s, size_t ls, const char* p, size_t lp)
{
    if (lp == 0) {
        return s;
    }
    if (lp > ls) {
        return NULL;
    }
    for (const char* at = s; at <= s + (ls - lp); at++) {
        /* Looks for the first byte just where the whole pattern still fits: with ls 5 and lp 2 the
           first search covers offsets 0 to 3. The earlier test for lp > ls keeps the subtraction
           from wrapping. */
        at = memchr(at, p[0], (size_t)(s + (ls - lp) - at) + 1);
        if (at == NULL) {
            return NULL;
        }
        if (memcmp(at + 1, p + 1, lp - 1) == 0) {
            return at;
        }
    }
    return NULL;
}

static int find_or_match(lua_State* L, bool find)
{
    size_t ls;
    size_t lp;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    size_t init = relative_position(luaL_optinteger(L, 3, 1), ls);
    if (init < 1) {
        init = 1;
    } else if (init > ls + 1) {
        /* The position ls + 1 is still valid, since an empty match can stand at the end:
           find("abc", "", 4) gives 4 and 3, while a start of 5 gives nil. */
        lua_pushnil(L);
        return 1;
    }
    if (find && (lua_toboolean(L, 4) || !has_specials(p, lp))) {
        const char* at = find_plain(s + init - 1, ls - init + 1, p, lp);
        if (at != NULL) {
            lua_pushinteger(L, (at - s) + 1);
            /* The offset from 0 plus the length is the last position counted from 1: "ll" in
               "hello" is at offset 2 and gives 3 and 4. */
            size_t end = (size_t)(at - s) + lp;
            lua_pushinteger(L, (lua_Integer)end);
            return 2;
        }
    } else {
        Matcher ms;
        const char* s1 = s + init - 1;
        /* An empty pattern reads its '\0' here. Moving p on and shortening lp together leaves the
           pattern's end where it was. */
        bool anchor = *p == '^';
        if (anchor) {
            p++;
            lp--;
        }
        prepare(&ms, L, s, ls, p, lp);
        /* Tries each start up to and including the subject's end, where an empty match is still
           possible; an anchored pattern gets a single try. */
        do {
            restart(&ms);
            const char* res = do_match(&ms, s1, p);
            if (res != NULL) {
                if (find) {
                    lua_pushinteger(L, (s1 - s) + 1);
                    lua_pushinteger(L, res - s);
                    return push_captures(&ms, NULL, NULL) + 2;
                }
                return push_captures(&ms, s1, res);
            }
        } while (s1++ < ms.src_end && !anchor);
    }
    lua_pushnil(L);
    return 1;
}

static int script_find(lua_State* L)
{
    return find_or_match(L, true);
}

static int script_match(lua_State* L)
{
    return find_or_match(L, false);
}

/* Lives in a userdata that is the iterator's third upvalue and carries the search from one call to
   the next. */
typedef struct GmatchState {
    const char* src;
    const char* p;
    const char* lastmatch;
    Matcher ms;
} GmatchState;

static int gmatch_next(lua_State* L)
{
    GmatchState* gm = lua_touserdata(L, lua_upvalueindex(3));
    /* The iterator may be called from another coroutine than the one that created it; errors, stop
       checks and results must use the calling one. */
    gm->ms.L = L;
    for (const char* src = gm->src; src <= gm->ms.src_end; src++) {
        restart(&gm->ms);
        const char* e = do_match(&gm->ms, src, gm->p);
        /* Refuses an empty match right where the last match ended, which would otherwise repeat
           forever. "a*" on "baac" gives "", "aa" and "". */
        if (e != NULL && e != gm->lastmatch) {
            gm->src = gm->lastmatch = e;
            return push_captures(&gm->ms, src, e);
        }
    }
    return 0;
}

static int script_gmatch(lua_State* L)
{
    size_t ls;
    size_t lp;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    lua_settop(L, 2); /* the closure keeps both strings alive */
    GmatchState* gm = lua_newuserdata(L, sizeof *gm);
    /* The pattern is passed whole: do_match has no case for '^', so a leading one matches that
       character here instead of anchoring. */
    prepare(&gm->ms, L, s, ls, p, lp);
    gm->src = s;
    gm->p = p;
    gm->lastmatch = NULL;
    lua_pushcclosure(L, gmatch_next, 3);
    return 1;
}

static void add_string_replacement(Matcher* ms, luaL_Buffer* b, const char* s, const char* e)
{
    lua_State* L = ms->L;
    size_t l;
    /* A number is converted to a string in its stack slot, which keeps the text alive while it is
       read. */
    const char* news = lua_tolstring(L, 3, &l);
    for (size_t i = 0; i < l; i++) {
        if (news[i] != ESC) {
            luaL_addchar(b, news[i]);
            continue;
        }
        i++; /* the character after '%' (the string's '\0' at its end) */
        if (!isdigit((unsigned char)news[i])) {
            if (news[i] != ESC) {
                luaL_error(L, "invalid use of '%c' in replacement string", ESC);
            }
            luaL_addchar(b, news[i]);
        } else if (news[i] == '0') {
            luaL_addlstring(b, s, (size_t)(e - s));
        } else {
            push_one_capture(ms, news[i] - '1', s, e);
            /* A position capture is an integer and becomes text here. Removing the original leaves
               one value above the buffer, as luaL_addvalue requires. */
            luaL_tolstring(L, -1, NULL);
            lua_remove(L, -2);
            luaL_addvalue(b);
        }
    }
}

static void add_replacement(Matcher* ms, luaL_Buffer* b, const char* s, const char* e, int tr)
{
    lua_State* L = ms->L;
    if (tr == LUA_TFUNCTION) {
        lua_pushvalue(L, 3);
        int n = push_captures(ms, s, e);
        lua_call(L, n, 1);
    } else if (tr == LUA_TTABLE) {
        push_one_capture(ms, 0, s, e);
        lua_gettable(L, 3);
    } else {
        /* Writes straight to the buffer and leaves no value on the stack, so the checks below do
           not apply to it. */
        add_string_replacement(ms, b, s, e);
        return;
    }
    if (!lua_toboolean(L, -1)) {
        lua_pop(L, 1);
        lua_pushlstring(L, s, (size_t)(e - s)); /* nil or false keeps the text */
    } else if (!lua_isstring(L, -1)) {
        /* Numbers pass the test, since lua_isstring accepts them and luaL_addvalue adds their
           text. */
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    }
    luaL_addvalue(b);
}

static int script_gsub(lua_State* L)
{
    size_t srcl;
    size_t lp;
    const char* src = luaL_checklstring(L, 1, &srcl);
    const char* p = luaL_checklstring(L, 2, &lp);
    const char* lastmatch = NULL;
    int tr = lua_type(L, 3);
    /* The default is the most matches there can be, an empty one at each position and at the end:
       gsub("abc", "", "-") gives "-a-b-c-" and 4. A limit of zero or less leaves the text
       unchanged. */
    lua_Integer max_s = luaL_optinteger(L, 4, (lua_Integer)srcl + 1);
    bool anchor = *p == '^';
    lua_Integer n = 0;
    luaL_argcheck(L, tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE, 3,
        "string/function/table expected");
    /* Once the buffer is in use it may keep a value on the stack, so whatever is pushed must be
       taken off again before the next addition to it. */
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    if (anchor) {
        p++;
        lp--;
    }
    Matcher ms;
    prepare(&ms, L, src, srcl, p, lp);
    while (n < max_s) {
        restart(&ms);
        const char* e = do_match(&ms, src, p);
        if (e != NULL && e != lastmatch) {
            n++;
            add_replacement(&ms, &b, src, e, tr);
            src = lastmatch = e;
        } else if (src < ms.src_end) {
            /* Without a new match one character is copied and the search moves on, so an empty
               match cannot hold the loop in place. */
            luaL_addchar(&b, *src++);
        } else {
            break;
        }
        if (anchor) {
            break;
        }
    }
    /* Copies what the loop did not reach, after the limit was met or an anchored pattern had its
       one try. */
    luaL_addlstring(&b, src, (size_t)(ms.src_end - src));
    luaL_pushresult(&b);
    lua_pushinteger(L, n);
    return 2;
}

void TESK__script_replace_pattern_functions(lua_State* L, int string_table)
{
    static const luaL_Reg functions[] = {
        {"find", script_find},
        {"match", script_match},
        {"gmatch", script_gmatch},
        {"gsub", script_gsub},
        {NULL, NULL},
    };
    /* The pushes below would shift a relative index, so it is made absolute first. */
    string_table = lua_absindex(L, string_table);
    for (const luaL_Reg* f = functions; f->name != NULL; f++) {
        lua_pushcfunction(L, f->func);
        lua_setfield(L, string_table, f->name);
    }
}
