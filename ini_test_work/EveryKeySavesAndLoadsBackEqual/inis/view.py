import configparser, sys
p = configparser.ConfigParser(interpolation=None, strict=True)
p.optionxform = str
p.read(sys.argv[1])
for s in p.sections():
    for k, v in p.items(s):
        print(s + '.' + k + '=' + v)
