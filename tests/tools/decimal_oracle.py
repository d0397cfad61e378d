"""Random decimal cases with Python's decimal module as the reference.

Usage: decimal_oracle.py SEED COUNT
Prints one case a line, fields separated by "|":  op|arg1|arg2|expected
"ERR" as expected means the operation must raise. Some operands lie at the
edges of the range (adjusted exponents near 999999, -999999 and -1000026, coefficients near the
1000-digit limit of parsing); text that our parser refuses by those limits
expects "ERR" whatever Python makes of it.
"""
import decimal
import random
import struct
import sys
from decimal import Decimal, ROUND_DOWN, ROUND_HALF_EVEN

ctx = decimal.getcontext()
ctx.prec = 28
ctx.rounding = ROUND_HALF_EVEN

rng = random.Random(int(sys.argv[1]))
count = int(sys.argv[2])


EMAX = 999999
ETINY = -EMAX - 27
MAX_PARSED_DIGITS = 1000


def parses(d):
    """Whether our parser accepts str(d): the coefficient's length and the adjusted exponent."""
    return len(d.as_tuple().digits) <= MAX_PARSED_DIGITS and ETINY <= d.adjusted() <= EMAX


def rand_decimal(huge=True):
    if rng.random() < 0.05:
        return Decimal((rng.randint(0, 1), (0,), rng.randint(-12, 4)))
    length = rng.randint(1, 34)
    if rng.random() < 0.01:
        length = rng.randint(MAX_PARSED_DIGITS - 3, MAX_PARSED_DIGITS + 3)
    digits = tuple(rng.randint(0, 9) for _ in range(length))
    if digits[0] == 0 and len(digits) > 1:
        digits = (rng.randint(1, 9),) + digits[1:]
    exponent = rng.randint(-40, 12)
    edge = rng.random()
    if edge < 0.02:  # first digit near the smallest normal power
        exponent = -EMAX + rng.randint(-3, 30) - (len(digits) - 1)
    elif edge < 0.04:  # first digit near the smallest subnormal power
        exponent = ETINY + rng.randint(-3, 30) - (len(digits) - 1)
    elif edge < 0.08 and huge:  # first digit near the largest power
        exponent = EMAX + rng.randint(-30, 3) - (len(digits) - 1)
    return Decimal((rng.randint(0, 1), digits, exponent))


def rand_double():
    while True:
        bits = rng.getrandbits(64)
        value = struct.unpack("<d", struct.pack("<Q", bits))[0]
        if value == value and value not in (float("inf"), float("-inf")):
            if rng.random() < 0.5:
                value = round(rng.uniform(-1e6, 1e6), rng.randint(0, 10))
            return value


def run(fn, *operands):
    if not all(parses(x) for x in operands):
        return "ERR"
    try:
        return str(fn())
    except decimal.DecimalException:
        return "ERR"


ops = ["add", "sub", "mul", "div", "qdown", "qeven", "sci", "fixed", "fixedsign", "fromdouble",
       "jsondouble", "todouble", "cmp", "parse"]
for i in range(count):
    op = ops[i % len(ops)]
    a, b = rand_decimal(), rand_decimal()
    if op == "add":
        print(f"add|{a}|{b}|{run(lambda: a + b, a, b)}")
    elif op == "sub":
        print(f"sub|{a}|{b}|{run(lambda: a - b, a, b)}")
    elif op == "mul":
        print(f"mul|{a}|{b}|{run(lambda: a * b, a, b)}")
    elif op == "div":
        if rng.random() < 0.02:
            b = Decimal(0)
        print(f"div|{a}|{b}|{run(lambda: a / b, a, b)}")
    elif op in ("qdown", "qeven"):
        step = Decimal((0, (1,), rng.choice([rng.randint(-30, 5), rng.randint(ETINY - 2, -EMAX + 2),
                                               rng.randint(EMAX - 2, EMAX + 2)]) if rng.random() < 0.1
                                    else rng.randint(-30, 5)))
        mode = ROUND_DOWN if op == "qdown" else ROUND_HALF_EVEN
        print(f"{op}|{a}|{step}|{run(lambda: a.quantize(step, rounding=mode), a, step)}")
    elif op == "sci":
        # the coefficient and exponent travel as a tuple text so the
        # C++ side rebuilds the number without parsing its own output
        t = a.as_tuple()
        print(f"sci|{'-' if t.sign else ''}{''.join(map(str, t.digits))}|{t.exponent}|{a}")
    elif op in ("fixed", "fixedsign"):
        a = rand_decimal(huge=False)  # a million digits before the point is tested once, not here
        places = rng.randint(0, 12)
        fmt = f"{{:{'+' if op == 'fixedsign' else ''}.{places}f}}"
        print(f"{op}|{a}|{places}|{run(lambda: fmt.format(a), a)}")
    elif op == "fromdouble":
        x = rand_double()
        print(f"fromdouble|{x.hex()}||{Decimal(x)}")
    elif op == "jsondouble":
        x = rand_double()
        print(f"jsondouble|{x.hex()}||{Decimal(repr(x))}")
    elif op == "todouble":
        print(f"todouble|{a}||{run(lambda: float(a).hex(), a)}")
    elif op == "cmp":
        if rng.random() < 0.2:
            zeros = rng.randint(0, 3)
            b = Decimal((a.as_tuple().sign, a.as_tuple().digits + (0,) * zeros, a.as_tuple().exponent - zeros))
        print(f"cmp|{a}|{b}|{run(lambda: (a > b) - (a < b), a, b)}")
    elif op == "parse":
        int_part = "".join(rng.choice("0123456789") for _ in range(rng.randint(0, 12)))
        frac = "".join(rng.choice("0123456789") for _ in range(rng.randint(0, 12)))
        if not int_part and not frac:
            int_part = "7"
        text = rng.choice(["", "+", "-"]) + int_part
        if frac or rng.random() < 0.3:
            text += "." + frac
        if rng.random() < 0.4:
            magnitude = rng.randint(0, 60) if rng.random() < 0.9 else rng.randint(EMAX - 20, EMAX + 20)
            text += rng.choice("eE") + rng.choice(["", "+", "-"]) + str(magnitude)
        # some digits written full-width, some groups split by single underscores
        chars = []
        for j, ch in enumerate(text):
            if ch.isdigit() and rng.random() < 0.1:
                ch = chr(0xFF10 + int(ch))
            if ch.isdigit() and j > 0 and text[j - 1].isdigit() and rng.random() < 0.1:
                chars.append("_")
            chars.append(ch)
        text = "".join(chars)
        print(f"parse|{text}||{run(lambda: Decimal(text), Decimal(text))}")
