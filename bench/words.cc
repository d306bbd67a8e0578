// words.cc: the word lists. CP437: a0 á, 82 é, a1 í, a2 ó, a3 ú, a4 ñ.
// A hex escape swallows the hex digits behind it, hence the split literals.
#include "bench/words.h"

namespace bench::words {
namespace {

constexpr std::string_view kNouns[] = {
    "cat",      "dog",      "modem",   "computer", "keyboard", "mouse",
    "printer",  "disk",     "program", "bug",      "sysop",    "user",
    "tagline",  "brain",    "coffee",  "pizza",    "monitor",  "cable",
    "manual",   "mother",   "lawyer",  "elephant", "penguin",  "dragon",
    "wizard",   "cow",      "toaster", "hamster",  "banana",   "duck",
    "spoon",    "election", "weekend", "car",      "boss",     "teacher",
    "doctor",   "message",  "echo",    "node",     "point",    "hub",
    "byte",     "floppy",   "terminal", "virus",   "password", "budget",
    "cookie",   "sandwich", "goat",    "tractor",  "guitar",   "library",
    "universe", "idea",     "opinion", "committee", "telephone", "battery",
    "pencil",   "umbrella", "parrot",  "donkey",   "husband",  "wife",
    "kernel",   "compiler", "router",  "server",   "chicken",  "potato",
    "tomato",   "rocket",   "planet",  "robot",    "ghost",    "vampire",
    "mirror",   "window",   "door",    "clock",    "calendar", "deadline",
};

constexpr std::string_view kPluralNouns[] = {
    "cats",      "dogs",      "modems",  "computers", "users",    "sysops",
    "lawyers",   "elephants", "penguins", "dragons",  "wizards",  "cows",
    "toasters",  "hamsters",  "bananas", "ducks",     "bugs",     "programs",
    "taglines",  "teachers",  "doctors", "messages",  "viruses",  "cookies",
    "goats",     "guitars",   "ideas",   "opinions",  "parrots",  "donkeys",
    "husbands",  "wives",     "routers", "servers",   "chickens", "potatoes",
    "rockets",   "planets",   "robots",  "ghosts",    "vampires", "mirrors",
    "windows",   "clocks",    "deadlines", "committees", "bytes",  "floppies",
};

constexpr std::string_view kVerbs[] = {
    "eat",   "read",  "bite",   "fix",    "crash",  "format", "reboot",
    "kick",  "sing",  "dance",  "paint",  "steal",  "borrow", "compile",
    "debug", "delete", "type",  "print",  "love",   "hate",   "trust",
    "feed",  "chase", "call",   "kiss",   "sell",   "buy",    "upload",
    "download", "quote", "sign", "answer", "ignore", "install", "patch",
    "clean", "cook",  "drink",  "park",   "drive",  "watch",  "hug",
    "tickle", "train", "build", "break",  "explain", "forget", "remember",
};

constexpr std::string_view kAdjectives[] = {
    "blue",      "broken",   "happy",    "lazy",      "crazy",   "angry",
    "old",       "new",      "small",    "big",       "green",   "purple",
    "slow",      "fast",     "stupid",   "clever",    "sleepy",  "hungry",
    "invisible", "digital",  "virtual",  "portable",  "ancient", "modern",
    "quiet",     "loud",     "sticky",   "shiny",     "rusty",   "expensive",
    "cheap",     "free",     "illegal",  "famous",    "secret",  "dangerous",
    "friendly",  "grumpy",   "confused", "perfect",   "normal",  "strange",
    "wet",       "dry",      "hot",      "cold",      "silly",   "serious",
    "honest",    "useless",  "obsolete", "radioactive", "fuzzy", "bald",
    "married",   "single",   "rich",     "poor",      "late",    "early",
};

constexpr std::string_view kSpanishNouns[] = {
    "perro",    "gato",     "modem",     "disco",     "teclado",  "rat\xA2n",
    "programa", "usuario",  "sysop",     "cerebro",   "caf\x82",  "monitor",
    "cable",    "manual",   "abogado",   "elefante",  "ping\x81ino", "drag\xA2n",
    "mago",     "burro",    "pollo",     "tomate",    "cohete",   "planeta",
    "robot",    "fantasma", "espejo",    "reloj",     "calendario", "lunes",
    "domingo",  "f\xA3tbol", "jefe",     "profesor",  "m\x82" "dico", "mensaje",
    "nodo",     "byte",     "virus",     "presupuesto", "bocadillo", "tractor",
    "libro",    "universo", "coraz\xA2n", "ni\xA4o",  "a\xA4o",   "camino",
    "pan",      "vino",     "queso",     "dinero",    "tiempo",   "amigo",
    "vecino",   "marido",   "suegro",    "cuchillo",  "martillo", "sombrero",
    "pa\xA4uelo", "sill\xA2n", "ordenador", "servidor", "compilador", "archivo",
};

constexpr std::string_view kSpanishAdjectives[] = {
    "rojo",    "azul",    "viejo",   "nuevo",    "peque\xA4o", "grande",
    "lento",   "r\xA0pido", "tonto", "listo",    "dormido",  "hambriento",
    "loco",    "perdido", "roto",    "barato",   "caro",     "gratis",
    "famoso",  "secreto", "peligroso", "simp\xA0tico", "gru\xA4\xA2n", "raro",
    "mojado",  "seco",    "caliente", "fr\xA1o", "serio",    "in\xA3til",
    "obsoleto", "calvo",  "casado",  "soltero",  "rico",     "pobre",
};

constexpr std::string_view kFirstNames[] = {
    "Juan",    "Jose",    "Carlos",  "Luis",     "Miguel",   "Antonio",
    "Pedro",   "Manuel",  "Javier",  "Fernando", "Ricardo",  "Alberto",
    "Sergio",  "Pablo",   "Diego",   "Andres",   "Jorge",    "Raul",
    "Maria",   "Ana",     "Carmen",  "Laura",    "Marta",    "Lucia",
    "Elena",   "Isabel",  "Silvia",  "Patricia", "Monica",   "Rosa",
    "Gustavo", "Hector",  "Ruben",   "Oscar",    "Victor",   "Eduardo",
    "Ignacio", "Ramon",   "Tomas",   "Hugo",     "Felipe",   "Esteban",
    "Peter",   "John",    "Mike",    "David",    "Robert",   "James",
    "Susan",   "Linda",   "Nancy",   "Karen",    "Alex",     "Chris",
    "Igor",    "Sergei",  "Dmitri",  "Olga",     "Hans",     "Klaus",
};

constexpr std::string_view kLastNames[] = {
    "Garcia",   "Fernandez", "Gonzalez", "Rodriguez", "Lopez",    "Martinez",
    "Sanchez",  "Perez",     "Gomez",    "Martin",    "Jimenez",  "Ruiz",
    "Hernandez", "Diaz",     "Moreno",   "Alvarez",   "Mu\xA4oz", "Romero",
    "Alonso",   "Gutierrez", "Navarro",  "Torres",    "Dominguez", "Vazquez",
    "Ramos",    "Gil",       "Ramirez",  "Serrano",   "Blanco",   "Molina",
    "Morales",  "Suarez",    "Ortega",   "Delgado",   "Castro",   "Ortiz",
    "Rubio",    "Marin",     "Sanz",     "Iglesias",  "Nu\xA4" "ez", "Medina",
    "Smith",    "Johnson",   "Brown",    "Miller",    "Wilson",   "Taylor",
    "Petrov",   "Ivanov",    "Schmidt",  "Weber",     "Rossi",    "Bianchi",
};

constexpr std::string_view kBodyWords[] = {
    "el",      "la",       "de",       "que",      "y",        "en",
    "un",      "una",      "es",       "no",       "por",      "con",
    "para",    "lo",       "como",     "pero",     "m\xA0s",   "si",
    "ya",      "muy",      "todo",     "tambi\x82n", "cuando", "porque",
    "esto",    "eso",      "aqu\xA1",  "ahora",    "bien",     "mal",
    "creo",    "tengo",    "tiene",    "hace",     "puede",    "hay",
    "programa", "modem",   "disco",    "archivo",  "nodo",     "mensaje",
    "echo",    "area",     "fichero",  "sistema",  "versi\xA2n", "copia",
    "problema", "soluci\xA2n", "pregunta", "respuesta", "configuraci\xA2n",
    "puerto",  "baudios",  "tarjeta",  "memoria",  "driver",   "kernel",
    "linux",   "dos",      "windows",  "red",      "correo",   "netmail",
    "mailer",  "tosser",   "editor",   "BBS",      "sysop",    "punto",
    "funciona", "instalar", "bajar",   "subir",    "llamar",   "probar",
    "ejemplo", "manual",   "error",    "mejor",    "peor",     "nuevo",
    "viejo",   "r\xA0pido", "lento",   "d\xA1" "a", "noche",   "semana",
    "otro",    "mismo",    "algo",     "nada",     "siempre",  "nunca",
    "the",     "and",      "of",       "to",       "is",       "it",
    "that",    "you",      "for",      "on",       "with",     "this",
    "file",    "system",   "setup",    "config",   "port",     "line",
    "12",      "2400",     "14400",    "640K",     "386",      "COM2",
    "IRQ",     "AUTOEXEC.BAT", "CONFIG.SYS", "v2.01",  "beta",  "release",
};

constexpr std::string_view kClosings[] = {
    "Saludos,",         "Un saludo,",          "Hasta luego,",
    "Chau,",            "Nos leemos,",         "Abrazos,",
    "Suerte,",          "Bye,",                "Regards,",
    "Cheers,",          "Hasta la pr\xA2xima,", "Gracias,",
};

constexpr std::string_view kBoardWords[] = {
    "Dragon",   "Falcon",   "Castle",   "Tower",    "Galaxy",  "Nexus",
    "Phoenix",  "Lighthouse", "Cave",   "Harbor",   "Oasis",   "Bunker",
    "Zona",     "Torre",    "Castillo", "Puerto",   "Faro",    "Cueva",
    "Mundo",    "Planeta",  "Rincon",   "Taberna",  "Refugio", "Laberinto",
    "Sol",      "Luna",     "Norte",    "Sur",      "Digital", "Binario",
};

constexpr std::string_view kCities[] = {
    "Madrid",     "Barcelona", "Valencia",   "Sevilla",  "Bilbao",
    "Zaragoza",   "Malaga",    "Buenos Aires", "Rosario", "Cordoba",
    "Montevideo", "Santiago",  "Lima",       "Caracas",  "Bogota",
    "Mexico DF",  "Moscow",    "Kiev",       "Berlin",   "Tallinn",
};

constexpr std::string_view kEditors[] = {
    "Pluma+/LNX 1.1.5-b20110302",  "Pluma+/W32-MINGW 1.1.5-b20060703",
    "Tinterillo/DOS v2.30",        "Tinterillo/OS2 v2.30",
    "Escriba 3.0.1",               "Escriba 3.0.1/beta",
    "Correvedile v1.10 [NR]",      "Correvedile v1.20",
    "Papiro 2.01wb",               "Papiro 3.00",
    "Mensajero/386 1.42",          "Lector Veloz 4.2 #8",
    "",
};

constexpr std::string_view kMonths[] = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec",
};

}  // namespace

List Nouns() { return kNouns; }
List PluralNouns() { return kPluralNouns; }
List Verbs() { return kVerbs; }
List Adjectives() { return kAdjectives; }
List SpanishNouns() { return kSpanishNouns; }
List SpanishAdjectives() { return kSpanishAdjectives; }
List FirstNames() { return kFirstNames; }
List LastNames() { return kLastNames; }
List BodyWords() { return kBodyWords; }
List Closings() { return kClosings; }
List BoardWords() { return kBoardWords; }
List Cities() { return kCities; }
List Editors() { return kEditors; }
List Months() { return kMonths; }

}  // namespace bench::words
